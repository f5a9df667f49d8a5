// Other programs by image name (SketchUp, to see whether it runs and to end it), this
// process's id, starting a program without waiting, and showing a file in the file manager.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarn::platform {

// Whether a Linux process with this command name (/proc/<pid>/comm), executable
// (/proc/<pid>/exe) and first argument is one of image_name, letter case ignored. The first
// argument may be a Windows path, as for programs running under Wine.
bool process_has_image_name(std::string_view comm, std::string_view exe_path,
                            std::string_view argv0, std::string_view image_name);

// The live processes (zombies left out) whose image name is image_name, letter case
// ignored; this process is left out. Fails only when the process list itself cannot be read.
std::vector<int> find_processes_by_image_name(std::string_view image_name, std::error_code &ec);

// Ends every such process by force and waits a moment for them to be gone. Processes that
// cannot be ended are left as they are; that is no error. Fails only when the process list
// cannot be read.
void kill_processes_by_image_name(std::string_view image_name, std::error_code &ec);

// This process's id, and whether a process of that id is still running (a zombie counts as
// ended), for files named after the process that wrote them.
int current_process_id();
bool process_is_alive(int pid);

// Starts a program (a bare name is looked up as the system does) with its input and output
// on the null device, and neither waits for it nor leaves a zombie behind. Fails when it
// cannot be started.
void start_detached(const std::vector<std::string> &argv, std::error_code &ec);

// Shows the file manager with path selected, without waiting. The path is not checked.
// Linux: through the desktop's file manager service (org.freedesktop.FileManager1 on the
// session bus) when there is one, else by opening the folder that holds path with xdg-open.
// Windows: Explorer from the Windows folder, started with /select.
void show_in_file_manager(const std::filesystem::path &path, std::error_code &ec);

} // namespace tarn::platform
