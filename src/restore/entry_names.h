// Which entry names a restore can write. The rules on characters and device names are those of
// Windows, held on every system, since an archive made on Linux is restored on Windows; the
// lengths are those of the system the restore runs on; and two entries whose paths differ only
// in letter case are one file on Windows and on the case-insensitive volumes of other systems.
#pragma once

#include "platform/result.h"
#include "zip/zip_reader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarn {

// How long a name may be where it is written, and in what unit.
struct NameLimits {
  enum class Unit { utf8_bytes, utf16_units };
  Unit unit;
  std::size_t longest_component;
  std::size_t longest_path; // the whole path, the folder written under included
};
// NAME_MAX; PATH_MAX counts the terminating NUL.
inline constexpr NameLimits linux_name_limits{NameLimits::Unit::utf8_bytes, 255, 4095};
// The file calls take the long-path form ("\\?\C:\..." or "\\?\UNC\server\...", at most 32767
// units with the NUL), which adds up to 6 units to the path as the program spells it.
inline constexpr NameLimits windows_name_limits{NameLimits::Unit::utf16_units, 255, 32760};

// The limits of the system the program runs on.
const NameLimits &system_name_limits();

// The length of UTF-8 text in the unit (invalid sequences count a byte each).
std::size_t name_length(std::string_view utf8, NameLimits::Unit unit);

// Why the restore cannot write an entry at `relative_path` (a path of entry_relative_path, or
// the part of one below a top folder) inside a folder whose path is `folder_length` long in the
// limits' unit (0: the relative path is measured alone). Nothing when it can. A component may
// not hold a control character (U+0000 to U+001F, U+007F) nor any of <>:"|?*, end in a dot or
// a space, be a device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, and COM and LPT
// with a superscript 1, 2 or 3), whatever its letter case and with or without an extension, or
// be longer than the limits allow; nor may the whole path.
std::optional<std::string>
unwritable_entry_name_reason(std::string_view relative_path, std::size_t folder_length = 0,
                             const NameLimits &limits = system_name_limits());

// Two entries that one folder cannot hold side by side, told in the archive's order at the later
// of the two: the same path for two files, or one path for a file and a folder, once letter case
// is set aside. Paths are folded to lower case by the simple Unicode case mapping
// (platform::unicode_lower, ASCII and beyond); Windows' own table differs from it for a few
// characters only.
//
// Keeps one folded copy of each file's path and each folder's, with the entry that brought it.
class CaseFoldedPaths {
public:
  struct Clash {
    std::string reason;
    // The two paths are spelled alike, letter case included.
    bool same_spelling = false;
  };

  // `spelling(index)` answers the relative path given earlier with that entry; it is asked
  // only when a clash is found, to name the earlier entry. `shown_prefix` goes before that path
  // in the reason.
  CaseFoldedPaths(std::function<std::string(std::uint64_t)> spelling, std::string shown_prefix);

  // Adds an entry and answers its clash with an earlier one, if any. Two folders of one path
  // do not clash: they are written as one.
  std::optional<Clash> add(std::uint64_t index, std::string_view relative, bool is_folder);

private:
  std::function<std::string(std::uint64_t)> spelling_;
  std::string shown_prefix_;
  std::unordered_map<std::string, std::uint64_t> files_;
  std::unordered_map<std::string, std::uint64_t> folders_;
};

// A folder a restore writes and the archive's top folder whose entries it receives.
struct WrittenFolder {
  std::string_view top; // e.g. archive_format::plugins_folder
  std::filesystem::path destination;
};

// Whether the restore can write every entry below each top folder into its destination: the
// first entry (folder by folder, in the archive's order) whose name it cannot write or which
// clashes with an earlier one, as a failure beginning with failure_texts::unwritable_entry,
// followed by the entry's safe path and the reason. Reads names only; changes nothing.
Status check_entry_names_writable(const ZipArchive &archive, std::span<const WrittenFolder> folders,
                                  const NameLimits &limits = system_name_limits());

} // namespace tarn
