// The one registry of the commands the page can call.
#pragma once

#include "app/command.h"

#include <string>
#include <vector>

namespace tarn {

// process_args: what get_cli_args answers (the program's path first).
std::vector<CommandSpec> make_command_table(std::vector<std::string> process_args);

} // namespace tarn
