// Where the program's scheduled backups are registered and logged, and the system calls that
// register them: systemd's user manager on Linux, the Task Scheduler on Windows. Only the
// current user's own services are used, never administrator rights.
#pragma once

#include "platform/child_process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

// The running program's own file, for a scheduled run to start again. On Windows the window
// program (tarn.exe) beside it, so that a scheduled run opens no console window.
std::optional<std::filesystem::path> scheduled_program();

// The file each scheduled run adds its line to: $XDG_STATE_HOME/tarn/schedule.log (default
// ~/.local/state) on Linux, %LOCALAPPDATA%\tarn\schedule.log on Windows.
std::optional<std::filesystem::path> schedule_log_file();

// Adds text at the end of the file, creating it and its folder when missing. One write call, so
// that the lines of two runs never interleave.
void append_to_file(const std::filesystem::path &path, std::string_view text, std::error_code &ec);

// Linux: where the user's own systemd units live, $XDG_CONFIG_HOME/systemd/user (default
// ~/.config/systemd/user).
std::optional<std::filesystem::path> systemd_user_unit_folder();

// Linux: whether a systemd user manager answers for this session (XDG_RUNTIME_DIR set and
// `systemctl --user show-environment` succeeds).
bool systemd_user_session_available();

// Linux: `systemctl --user` with the arguments. TARN_SYSTEMCTL names another program to run
// instead, so that tests never touch the real user manager.
ChildOutcome run_systemctl(const std::vector<std::string> &arguments);

// Windows: the Task Scheduler's command-line tool, schtasks.exe from the system folder (never
// one found on PATH), run with the arguments and its output captured. TARN_SCHTASKS names
// another program to run instead, so that tests can see what the Task Scheduler is given.
ChildOutcome run_schtasks(const std::vector<std::string> &arguments);

// Windows: registers (or replaces) the task `name` from its definition, UTF-8 text saved as
// UTF-16 with a byte-order mark for schtasks /Create /XML, in a file deleted afterwards.
ChildOutcome create_scheduled_task(const std::string &name, const std::string &xml);

// Windows: where the program keeps a copy of each task it registered, which `schedule list`
// reads back: %LOCALAPPDATA%\tarn\schedules.
std::optional<std::filesystem::path> schedule_record_folder();

} // namespace tarn::platform
