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

// What the dialog chooses: an existing file, a file to write, or an existing folder.
enum class FileDialogKind { Open, Save, Folder };

struct FileDialogOptions {
  FileDialogKind kind = FileDialogKind::Open;
  std::string title;
  std::vector<FileFilter> filters; // files only
  // Save: a file name, or a path whose folder is opened. Folder: the folder opened.
  std::string default_path;
};

} // namespace tarn::platform
