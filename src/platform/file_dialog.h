// What the page asks of a native file dialog; each system's window shows it its own way.
#pragma once

#include <string>
#include <vector>

namespace tarn::platform {

struct FileFilter {
  std::string name;                    // "Tallpine Backup"
  std::vector<std::string> extensions; // {"tarn"}

  bool operator==(const FileFilter &) const = default;
};

struct FileDialogOptions {
  bool save = false;
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_path; // save: a file name, or a path whose folder is opened
};

} // namespace tarn::platform
