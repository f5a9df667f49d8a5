/*
 * Groups a Plugins folder's contents into extensions by top-level name. An archive's file list
 * (group_extensions) and a walk of the folder on disk (plugins_folder_extensions) both fill the
 * same map of top-level entries, keyed by name and kind. group_top_level then pairs each loader
 * file with a support folder whose name matches its stem, letter case ignored, and reads
 * registrations from unencrypted loaders through the given LoaderSource. Pairing sets the claimed
 * flag on each entry it uses, and only after that do the unclaimed entries get summed into
 * "others". The JSON helpers write the finished inventory.
 */
#include "environment/extension_inventory.h"

#include "environment/inventory.h"
#include "environment/su_folders.h"
#include "platform/fs.h"
#include "platform/text.h"

#include <algorithm>
#include <map>

namespace tarn {

namespace fs = std::filesystem;

namespace {

// A top-level file or folder of Plugins, with what lies in it.
struct TopLevelEntry {
  std::string name;
  bool folder = false;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool claimed = false; // a loader's support folder
};

// The loader's name without its Ruby suffix, and whether the suffix is that of an encrypted
// file; nothing when it is no loader's name.
struct LoaderName {
  std::string stem;
  bool encrypted = false;
};

// Only names that is_plugin_file_name accepts, and that have a non-empty stem, count: "Tool.rb"
// gives stem "Tool", while a name starting with its only dot is rejected.
std::optional<LoaderName> loader_name(const std::string &name) {
  if (!is_plugin_file_name(platform::path_from_utf8(name))) {
    return std::nullopt;
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return std::nullopt;
  }
  return LoaderName{name.substr(0, dot), is_encrypted_loader(name)};
}

ExtensionRecord record_for(const TopLevelEntry &loader, const LoaderName &parsed,
                           const TopLevelEntry *folder) {
  ExtensionRecord record;
  record.name = parsed.stem;
  record.loader = loader.name;
  record.encrypted = parsed.encrypted;
  record.files = loader.files;
  record.bytes = loader.bytes;
  if (folder != nullptr) {
    record.folder = folder->name;
    record.files += folder->files;
    record.bytes += folder->bytes;
  }
  return record;
}

} // namespace

// Takes the suffix from the last dot, lowercased, and tests it with starts_with, so "x.RBS" is
// encrypted; a name with no dot never is.
bool is_encrypted_loader(std::string_view loader) {
  const std::size_t dot = loader.rfind('.');
  if (dot == std::string_view::npos) {
    return false;
  }
  const std::string suffix = platform::ascii_lower(loader.substr(dot));
  return suffix.starts_with(".rbe") || suffix.starts_with(".rbs");
}

namespace {

// Keyed by name and kind: an archive may hold a file and a folder of one name.
using TopLevel = std::map<std::pair<std::string, bool>, TopLevelEntry>;

// operator[] creates the entry on first use; setting name and kind again on later calls changes
// nothing.
TopLevelEntry &entry_for(TopLevel &top_level, const std::string &name, bool folder) {
  TopLevelEntry &entry = top_level[{name, folder}];
  entry.name = name;
  entry.folder = folder;
  return entry;
}

void count_in(TopLevelEntry &entry, std::uint64_t size) {
  entry.files += 1;
  entry.bytes += size;
}

// Entries are visited in map order, by name bytes and then kind, so when several loaders could
// take one folder, the loader visited first claims it.
ExtensionInventory group_top_level(TopLevel &top_level, const LoaderSource &read_loader) {
  std::map<std::string, std::vector<TopLevelEntry *>> folders_by_key;
  for (auto &[key, entry] : top_level) {
    if (entry.folder) {
      folders_by_key[plugins_name_key(entry.name)].push_back(&entry);
    }
  }
  // The folder spelled as the stem is, else the first other spelling no loader took yet.
  const auto support_folder = [&](const std::string &stem) -> TopLevelEntry * {
    const auto found = folders_by_key.find(plugins_name_key(stem));
    if (found == folders_by_key.end()) {
      return nullptr;
    }
    TopLevelEntry *chosen = nullptr;
    for (TopLevelEntry *folder : found->second) {
      // An unclaimed folder spelled exactly as the stem replaces any earlier pick. With folders
      // "Tool" and "tool" and stem "tool", "Tool" is picked first, then "tool" replaces it.
      if (!folder->claimed && (folder->name == stem || chosen == nullptr)) {
        chosen = folder;
      }
    }
    return chosen;
  };

  ExtensionInventory inventory;
  for (auto &[key, entry] : top_level) {
    if (entry.folder) {
      continue;
    }
    const std::optional<LoaderName> parsed = loader_name(entry.name);
    if (!parsed) {
      continue;
    }
    TopLevelEntry *folder = support_folder(parsed->stem);
    if (folder != nullptr) {
      folder->claimed = true;
    }
    // The loader is claimed even when it has no folder, so it never appears among the other files.
    entry.claimed = true;
    const ExtensionRecord base = record_for(entry, *parsed, folder);
    std::vector<LoaderRegistration> registrations;
    // Encrypted loaders are never read. A loader that cannot be read, or that registers nothing,
    // still gives one record named after its stem.
    if (!parsed->encrypted) {
      if (std::optional<std::string> text = read_loader(entry.name)) {
        registrations = read_loader_registrations(*text);
      }
    }
    if (registrations.empty()) {
      inventory.extensions.push_back(base);
      continue;
    }
    // Each registration gets its own record, and each record carries the whole file and byte count
    // of the loader and its folder.
    for (const LoaderRegistration &registration : registrations) {
      ExtensionRecord record = base;
      // The stem stays as the name unless the registered name is known and non-empty.
      if (registration.name.known() && !registration.name.text.empty()) {
        record.name = registration.name.text;
      }
      record.version = registration.version;
      record.creator = registration.creator;
      record.description = registration.description;
      record.copyright = registration.copyright;
      inventory.extensions.push_back(std::move(record));
    }
  }

  for (const auto &[key, entry] : top_level) {
    if (!entry.claimed) {
      inventory.others.names.push_back(entry.name);
      inventory.others.files += entry.files;
      inventory.others.bytes += entry.bytes;
    }
  }
  std::sort(inventory.others.names.begin(), inventory.others.names.end());
  // A stable sort keeps one loader's registrations that share a name in the order the loader made
  // them.
  std::stable_sort(inventory.extensions.begin(), inventory.extensions.end(),
                   [](const ExtensionRecord &a, const ExtensionRecord &b) {
                     const std::string key_a = plugins_name_key(a.name);
                     const std::string key_b = plugins_name_key(b.name);
                     return key_a != key_b ? key_a < key_b : a.loader < b.loader;
                   });
  return inventory;
}

} // namespace

// A failed open gives nothing; a failed read part-way through also gives nothing, through
// read_loader_text.
std::optional<std::string> read_loader_file(const fs::path &path) {
  std::error_code ec;
  platform::InputFile file = platform::InputFile::open(path, ec);
  if (ec) {
    return std::nullopt;
  }
  return read_loader_text([&](std::span<std::byte> piece) -> std::optional<std::size_t> {
    const std::size_t got = file.read(piece, ec);
    return ec ? std::nullopt : std::optional(got);
  });
}

ExtensionInventory group_extensions(const std::vector<PluginsFile> &files,
                                    const LoaderSource &read_loader) {
  TopLevel top_level;
  for (const PluginsFile &file : files) {
    // The first path component is the top-level name, and a slash after it marks a folder:
    // "Tool/icons/a.png" counts to folder "Tool", "Tool.rb" to file "Tool.rb". A path starting
    // with "/" gives an empty name and is skipped.
    const std::size_t slash = file.path.find('/');
    const std::string name = file.path.substr(0, slash);
    if (!name.empty() && !is_builtin_extension(platform::path_from_utf8(name))) {
      count_in(entry_for(top_level, name, slash != std::string::npos), file.size);
    }
  }
  return group_top_level(top_level, read_loader);
}

std::string plugins_name_key(const std::string &name) {
  // Invalid UTF-8 is returned unchanged, so such names match only byte for byte.
  return platform::is_valid_utf8(name) ? platform::unicode_lower(name) : name;
}

ExtensionInventory plugins_folder_extensions(const fs::path &plugins) {
  TopLevel top_level;
  if (platform::is_folder(plugins)) {
    // A folder's entries follow it in the walk, so each file is counted to the top-level
    // folder entered last, without spelling out its path: a large Plugins folder costs little
    // more than measuring it.
    std::string top_folder;
    TopLevelEntry *counted_to = nullptr; // made at the folder's first file, as an archive's are
    platform::walk_tree_sized(plugins, [&](const platform::SizedEntry &entry) {
      if (entry.depth == 0) {
        if (is_builtin_extension(entry.path)) {
          // Skipping the children keeps a built-in folder's files from being counted to the
          // top-level folder entered before it.
          return platform::WalkStep::SkipChildren;
        }
        std::string name = platform::entry_name_text(entry.path.filename());
        if (entry.is_file) {
          count_in(entry_for(top_level, name, false), entry.size);
        } else {
          // Clearing counted_to makes the next deeper file create this folder's entry. A folder
          // that holds no files never enters the map, so it is neither a support folder nor among
          // the other files.
          top_folder = std::move(name);
          counted_to = nullptr;
        }
      } else if (entry.is_file) {
        if (counted_to == nullptr) {
          counted_to = &entry_for(top_level, top_folder, true);
        }
        count_in(*counted_to, entry.size);
      }
      return platform::WalkStep::Continue;
    });
  }
  return group_top_level(top_level, [&](const std::string &path) {
    // The loader's name, UTF-8 as in PluginsFile, is resolved below this Plugins folder.
    return read_loader_file(plugins / platform::path_from_utf8(path));
  });
}

Result<ExtensionInventory> installed_extensions(const std::string &su_version) {
  Result<SuFolders> folders = locate_named_su_folders(su_version);
  if (!folders) {
    // The failure from locating the folders is passed on unchanged.
    return folders.failure();
  }
  return plugins_folder_extensions(*folders->roaming / plugins_folder_name);
}

nlohmann::json other_files_to_json(const OtherPluginsFiles &others) {
  return {{"names", others.names}, {"files", others.files}, {"bytes", others.bytes}};
}

nlohmann::json extensions_to_json(const ExtensionInventory &inventory) {
  const auto value_or_null = [](const LoaderValue &value) {
    // An unknown value becomes JSON null, not an empty string.
    return value.known() ? nlohmann::json(value.text) : nlohmann::json(nullptr);
  };
  nlohmann::json list = nlohmann::json::array();
  for (const ExtensionRecord &record : inventory.extensions) {
    list.push_back({{"name", record.name},
                    {"version", value_or_null(record.version)},
                    {"creator", value_or_null(record.creator)},
                    {"loader", record.loader},
                    {"folder", record.folder},
                    {"files", record.files},
                    {"bytes", record.bytes}});
  }
  return list;
}

} // namespace tarn
