#include "app/system_actions.h"

#include "app/app_info.h"

namespace tarn {

CommandResult get_cli_args(const std::vector<std::string>& process_args) {
  return CommandResult::success(process_args);
}

CommandResult get_app_version() { return CommandResult::success(kAppVersion); }

// Placeholders until the process layer lands.
CommandResult show_in_folder(const std::string&) {
  return CommandResult::failure("show_in_folder is not available yet");
}
CommandResult check_su_running() { return CommandResult::failure("check_su_running is not available yet"); }
CommandResult kill_su_process() { return CommandResult::failure("kill_su_process is not available yet"); }

} // namespace tarn
