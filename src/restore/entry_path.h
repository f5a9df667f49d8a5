// Turning a stored archive entry name into a path that stays inside a destination folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

struct EntryPath {
  // Components joined by "/": never empty, never rooted, never holding "." or "..".
  std::string relative;
  // The stored name ended with "/": the entry stands for a folder.
  bool is_folder = false;
};

// The safe relative path of an entry, read by Windows path rules on every platform (so that
// an archive means the same everywhere): "/" and "\" both separate; roots, drive letters and
// UNC, "\\?\" and "\\.\" prefixes are dropped; "." is dropped and ".." removes the component
// before it, never climbing above the start. Invalid UTF-8 becomes U+FFFD.
// Nothing when the entry must be skipped: its name holds a NUL, or no component remains.
std::optional<EntryPath> entry_relative_path(std::string_view stored_name);

// Where a relative path of entry_relative_path (or the part of one below a top folder) lands
// inside `folder`. Joined component by component as text: a component such as "C:", which
// "/C:/x" or "Plugins/C:/x" leave first once their root or top folder is gone, would make a
// Windows path join start over at that drive.
std::filesystem::path entry_destination(const std::filesystem::path &folder,
                                        std::string_view relative);

} // namespace tarn
