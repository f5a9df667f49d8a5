/*
 * Turns a stored entry name into a relative path: the name is split at both separators, its
 * leading Windows prefix components are skipped, then empty and "." parts are dropped and ".."
 * removes the last kept part. entry_destination splits such a path again and appends it under a
 * folder. split_components serves both functions.
 */
#include "restore/entry_path.h"

#include "platform/fs.h"
#include "platform/text.h"

#include <vector>

namespace tarn {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty parts are kept, and the loop runs to i == size so the last part is pushed too: "a//b/"
// gives "a", "", "b", "".
std::vector<std::string_view> split_components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return platform::ascii_lower(a) == platform::ascii_lower(b);
}

// How many leading components (of the name split at every separator) form a Windows prefix:
// "\\server\share", "\\?\UNC\server\share", "\\?\C:", "\\?\x", "\\.\device", or "C:"
// (the drive letter may also carry a relative name: "C:foo").
std::size_t prefix_components(std::string_view name, const std::vector<std::string_view> &parts,
                              std::string_view &drive_rest) {
  drive_rest = {};
  // A leading double separator splits into "", "", then the prefix. "\\server\share\x" gives "",
  // "", "server", "share", "x", so 4 parts are skipped and "x" stays.
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    // parts: "", "", then the prefix's own components.
    if (parts.size() > 2 && (parts[2] == "?" || parts[2] == ".")) {
      if (parts[2] == "?" && parts.size() > 3 && equals_ignoring_ascii_case(parts[3], "UNC")) {
        return std::min<std::size_t>(parts.size(), 6); // "", "", "?", "UNC", server, share
      }
      return std::min<std::size_t>(parts.size(), 4); // "", "", "?" or ".", disk or name
    }
    return std::min<std::size_t>(parts.size(), 4); // "", "", server, share
  }
  // "C:foo/bar" splits into "C:foo" and "bar". Part 0 is skipped, but its text after the colon is
  // handed back in drive_rest.
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
    drive_rest = parts[0].substr(2);
    return 1;
  }
  return 0;
}

} // namespace

std::optional<EntryPath> entry_relative_path(std::string_view stored_name) {
  const std::string name = platform::utf8_or_replacement(stored_name);
  // The NUL check runs on the converted text, after invalid UTF-8 has become U+FFFD.
  if (name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  EntryPath result;
  result.is_folder = !name.empty() && name.back() == '/';

  const std::vector<std::string_view> parts = split_components(name);
  std::string_view drive_rest;
  std::size_t first = prefix_components(name, parts, drive_rest);

  std::vector<std::string_view> kept;
  auto take = [&kept](std::string_view part) {
    if (part.empty() || part == ".") {
      return;
    }
    // A ".." with nothing kept is ignored, so "../../x" gives "x".
    if (part == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      }
      return;
    }
    kept.push_back(part);
  };
  // drive_rest goes first so that "C:foo/bar" becomes "foo/bar".
  take(drive_rest);
  for (std::size_t i = first; i < parts.size(); ++i) {
    take(parts[i]);
  }
  if (kept.empty()) {
    return std::nullopt;
  }
  for (std::string_view part : kept) {
    if (!result.relative.empty()) {
      result.relative += '/';
    }
    result.relative += part;
  }
  return result;
}

std::filesystem::path entry_destination(const std::filesystem::path &folder,
                                        std::string_view relative) {
  std::filesystem::path destination = folder;
  for (std::string_view part : split_components(relative)) {
    // Skipped so that a separator at the start or end of `relative`, or a doubled one, adds no
    // empty component.
    if (part.empty()) {
      continue;
    }
    destination += std::filesystem::path::preferred_separator;
    destination += platform::path_from_utf8(part);
  }
  return destination;
}

} // namespace tarn
