// The layout of a backup archive, written by the backup and read by the inspection and the
// restore: the names of its entries, where its preference extracts keep each part, and how
// the older format is told from the current one.
#pragma once

#include "zip/zip_reader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tarn::archive_format {

// The current format's description, at the root (see manifest.h).
inline constexpr std::string_view manifest_entry = "manifest.json";
// Extracts of the preference files: the private one holds what a backup carries of "This
// Computer Only", the shared one the shortcut settings and the environment preferences.
inline constexpr std::string_view private_prefs_entry = "tarn_private_prefs.json";
inline constexpr std::string_view shared_prefs_entry = "tarn_shared_prefs.json";
// The folders, each under its own top-level name.
inline constexpr std::string_view plugins_folder = "Plugins";
inline constexpr std::string_view templates_folder = "Templates";
inline constexpr std::string_view styles_folder = "Styles";

// The older format: its description, its shortcut settings (the value of "Windows Only" →
// "Settings" whole) and the manager extension's data folder.
inline constexpr std::string_view legacy_metadata_entry = "metadata.json";
inline constexpr std::string_view legacy_shortcuts_entry = "shortcuts_settings.json";
inline constexpr std::string_view legacy_manager_data_folder = "data";

// A part of a preference file: a member of a top-level section. An extract keeps a part at the
// same place as the preference file it was taken from.
struct PreferencePart {
  std::string_view section;
  std::string_view member;
};
inline constexpr PreferencePart shortcut_settings{"Windows Only", "Settings"};
inline constexpr PreferencePart environment_preferences{"Shared for All Computers", "Preferences"};
// The private file's section for this machine; the extract keeps what
// portable_machine_settings allows of it.
inline constexpr std::string_view machine_section = "This Computer Only";

// The private file's preferences for this machine, among them the default template's path:
// one member per version, named default_template_prefix + the version's last two characters.
// The backup names the template it finds there in the manifest; the restore sets it.
inline constexpr PreferencePart machine_preferences{machine_section, "Preferences"};
inline constexpr std::string_view default_template_prefix = "DefaultTemplate";

// The part's value in a preference object, or nullptr when there is none.
const nlohmann::json *find_part(const nlohmann::json &prefs, PreferencePart part);

// Sets the part's value, keeping the section's other members; a section that is missing or
// not an object becomes one first.
void put_part(nlohmann::json &prefs, PreferencePart part, nlohmann::json value);

enum class Engine { Current, Legacy };

// An archive's description entry, opened, and the format it stands for.
struct FormatRecord {
  Engine engine;
  ZipEntryReader record;
};

// Which description to look for first. An archive may hold both; the two readers settle that
// differently on purpose. Describing an archive shows its manifest whenever one can be opened,
// while a restore goes the older format's way whenever metadata.json can be opened, since the
// older format's folders and settings are laid out differently and only that path knows them.
enum class ProbeOrder { ManifestFirst, MetadataFirst };

// The first description entry that can be opened, in the given order; nothing when neither can.
std::optional<FormatRecord> find_format_record(ZipArchive &archive, ProbeOrder order);

} // namespace tarn::archive_format
