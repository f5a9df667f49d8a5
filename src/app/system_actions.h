// Small commands that reach the operating system and the program itself.
#pragma once

#include "app/command.h"

#include <string>
#include <vector>

namespace tarn {

CommandResult get_cli_args(const std::vector<std::string> &process_args);
CommandResult get_app_version();
CommandResult show_in_folder(const std::string &path);
CommandResult check_su_running();
CommandResult kill_su_process();

} // namespace tarn
