// What a restore does to the extensions of a Plugins folder, per extension as users know them,
// and whether the extensions it brings are likely to work in the target's SketchUp.
#pragma once

#include "environment/extension_inventory.h"
#include "environment/ruby_compat.h"
#include "restore/archive_extensions.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn {

class ZipArchive;

struct ExtensionChanges {
  std::vector<ExtensionRecord> added;
  std::vector<std::pair<ExtensionRecord, ExtensionRecord>> replaced; // before, after
  std::vector<ExtensionRecord> removed;
};

// Pairs the extensions before and after a restore by their loader (letter case ignored); a
// loader registering several extensions pairs them by name.
ExtensionChanges compare_extensions(const ExtensionInventory &before,
                                    const ExtensionInventory &after);

// {"added": [...], "replaced": [...], "removed": [...]}, each item {"name", "version",
// "creator", "loader", "text"}, a replaced one also "version_before" (and "name_before" when the
// name changed). "text" is what a user reads: "Stair Tools 1.2", "Stair Tools 1.0 → 1.2".
nlohmann::json extension_changes_json(const ExtensionChanges &changes);

struct CompatibilityCheck {
  std::optional<std::string> archive_su_version; // not known for an archive that names none
  std::string target_su_version;
  std::optional<RubyVersion> archive_ruby;
  std::optional<RubyVersion> target_ruby;
  std::vector<std::pair<ExtensionRecord, ExtensionVerdict>> verdicts; // in the inventory's order
};

// The SketchUp version an archive's description names; nothing when it names none.
std::optional<std::string> archive_su_version(ZipArchive &archive);

// The verdict on each extension the archive brings to `target_su_version`; nothing when the
// archive comes from that same version.
std::optional<CompatibilityCheck>
check_archive_compatibility(const ArchivePlugins &plugins, const ExtensionInventory &incoming,
                            const std::optional<std::string> &archive_su,
                            const std::string &target_su_version);

// {"archive_su_version", "target_su_version", "archive_ruby", "target_ruby" (null when not
// known), "incompatible": N, "extensions": [{"name", "version", "loader", "verdict":
// "compatible" | "maybe_incompatible" | "cannot_check", "label" (the verdict's words without
// its reasons), "text" (with them), "reasons": [{"kind":
// "native_code" | "removed_api", "file", "line", "detail", "ruby", "target", "text"}]}]}
nlohmann::json compatibility_json(const CompatibilityCheck &check);

} // namespace tarn
