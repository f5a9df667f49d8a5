// A browser's app window as the program's window on Windows: finding the browser, starting it
// in a job object of its own, and knowing when every process it started has ended.
#pragma once

#include "platform/result.h"
#include "platform/unique_handle.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

// Where an installed program is: its App Paths entry (the user's, then the machine's), else
// <folder>\<exe_name> below %ProgramFiles(x86)%, %ProgramFiles% and the user's local
// application-data folder (platform::local_appdata_folder), the first that exists. exe_name: e.g.
// L"msedge.exe"; folder: e.g. L"Microsoft\\Edge\\Application".
std::optional<std::filesystem::path> find_installed_program(const std::wstring &exe_name,
                                                            const std::wstring &folder);

// The primary monitor's work area (the screen less the taskbar), in the logical pixels a
// browser's --window-size and --window-position take.
struct WorkArea {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};
WorkArea primary_work_area();

// A name held by one program of the user's session at a time, for as long as this object lives.
class SessionClaim {
public:
  // name: UTF-8.
  explicit SessionClaim(const std::string &name);

  // False when another program held the name already.
  bool first() const { return first_; }

private:
  UniqueHandle mutex_;
  bool first_;
};

// A program and every process it starts, held in one job object: when the program hands its
// work over to child processes and ends, the job still knows them. Closing the handle ends
// whatever is left, so the window does not outlive the program that serves its page.
class AppProcessGroup {
public:
  // Starts exe with args (UTF-8), each quoted as Windows' argument rules need.
  static Result<std::unique_ptr<AppProcessGroup>> start(const std::filesystem::path &exe,
                                                        const std::vector<std::string> &args);

  // Returns once no process of the group is left.
  void wait_until_all_ended() const;

  // The group's main window: a visible top-level window without an owner; nullptr when none
  // is shown (yet).
  HWND main_window() const;

  // Asks every top-level window of the group to close; ends the group's processes when none
  // has a window to ask.
  void close() const;

  // Only start() makes one: it owns the handles it passes.
  class Key {
    friend class AppProcessGroup;
    Key() = default;
  };
  AppProcessGroup(Key, UniqueHandle job, UniqueHandle port);

private:
  UniqueHandle job_;
  UniqueHandle port_; // not open when the job could not be given one
};

} // namespace tarn::platform
