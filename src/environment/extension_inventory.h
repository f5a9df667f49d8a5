// The extensions of a Plugins folder as users know them: one record per extension, with the
// name, version and creator its loader registers, and the files that belong to it.
#pragma once

#include "environment/extension_loader.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

// One file of a Plugins folder: its path below Plugins as UTF-8 components joined by "/", and
// its size.
struct PluginsFile {
  std::string path;
  std::uint64_t size = 0;
};

struct ExtensionRecord {
  std::string name; // the registered name when it is known, else the loader's stem
  LoaderValue version;
  LoaderValue creator;
  LoaderValue description;
  LoaderValue copyright;
  std::string loader;     // the loader's file name at the top of Plugins
  std::string folder;     // its support folder's name as spelled on disk; empty when it has none
  bool encrypted = false; // .rbe/.rbs: what it registers cannot be read
  // The loader and everything in its support folder. Several extensions registered by one
  // loader share these files, and each record counts them.
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  bool operator==(const ExtensionRecord &) const = default;
};

// Top-level files and folders that belong to no loader ("其他文件").
struct OtherPluginsFiles {
  std::vector<std::string> names; // top-level names, sorted
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  bool operator==(const OtherPluginsFiles &) const = default;
};

struct ExtensionInventory {
  std::vector<ExtensionRecord> extensions; // by name, letter case ignored, then by loader
  OtherPluginsFiles others;

  bool operator==(const ExtensionInventory &) const = default;
};

// Whether a loader's name is that of an encrypted file (.rbe, .rbs), whose registration cannot
// be read; letter case ignored.
bool is_encrypted_loader(std::string_view loader);

// A name of a Plugins folder as Windows compares it: letter case ignored.
std::string plugins_name_key(const std::string &name);

// Reads the first kLoaderReadLimit bytes of a loader, given its path as in PluginsFile;
// nothing when it cannot be read.
using LoaderSource = std::function<std::optional<std::string>(const std::string &path)>;

// The first kLoaderReadLimit bytes of a loader on disk; nothing when it cannot be read.
std::optional<std::string> read_loader_file(const std::filesystem::path &path);

// Groups a Plugins folder's files into extensions. A loader is a top-level Ruby file (the
// names the plugin count counts); its support folder is the top-level folder of the same stem,
// letter case ignored as Windows does. SketchUp's own extensions are left out.
ExtensionInventory group_extensions(const std::vector<PluginsFile> &files,
                                    const LoaderSource &read_loader);

// The inventory of a Plugins folder on disk; an empty one when the folder does not exist.
ExtensionInventory plugins_folder_extensions(const std::filesystem::path &plugins);

// The inventory of an installed version's Plugins folder (that of calculate_env_size); fails
// as it does for a name that is no version.
Result<ExtensionInventory> installed_extensions(const std::string &su_version);

// The inventory as a list of {"name", "version", "creator", "loader", "folder", "files",
// "bytes"}; a version or creator that is not known is null, a missing folder "".
nlohmann::json extensions_to_json(const ExtensionInventory &inventory);

// {"names", "files", "bytes"} of the files that belong to no extension.
nlohmann::json other_files_to_json(const OtherPluginsFiles &others);

} // namespace tarn
