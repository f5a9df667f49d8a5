// The extensions an archive carries in its Plugins folder.
#pragma once

#include "environment/extension_inventory.h"
#include "environment/ruby_compat.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tarn {

class ZipArchive;

// An archive's Plugins entries seen as a Plugins folder: its files (paths below Plugins, sizes
// as the archive records them) and a way to read each. Must not outlive the archive.
struct ArchivePlugins {
  std::vector<PluginsFile> files;
  // Reads an entry at any offset. Entries are decoded as streams, so a read before the last
  // megabyte decoded starts the entry again; a Windows library's headers and import table are
  // read in one pass or two, and an entry is decoded at most eight times (later reads answer
  // nothing, as they do once its data is found damaged).
  PluginsFileOpener open;
  // A loader's first bytes; nothing when its entry cannot be read whole as far as that.
  LoaderSource read_loader;
};
ArchivePlugins archive_plugins(const ZipArchive &archive);

// The extensions of the archive's Plugins entries, grouped as an installed folder's are; the
// loaders' first bytes are read from their entries, and a loader that cannot be read counts
// as registering nothing.
ExtensionInventory archive_plugins_extensions(const ArchivePlugins &plugins);
ExtensionInventory archive_plugins_extensions(const ZipArchive &archive);

// The list a manifest records (its "extensions" member, as extensions_to_json writes it);
// nothing when it has none or the member is not such a list, so that the caller computes it.
std::optional<std::vector<ExtensionRecord>> manifest_extensions(const nlohmann::json &manifest);

} // namespace tarn
