#include "app/system_actions.h"

#include "app/app_info.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace tarn {

namespace {

// The name SketchUp's process has on Windows, and under Wine.
constexpr const char *kSketchUpImage = "sketchup.exe";

} // namespace

CommandResult get_cli_args(const std::vector<std::string> &process_args) {
  return CommandResult::success(process_args);
}

CommandResult get_app_version() { return CommandResult::success(kAppVersion); }

CommandResult show_in_folder(const std::string &path) {
  std::error_code ec;
  platform::show_in_file_manager(platform::path_from_utf8(path), ec);
  if (ec) {
    return CommandResult::failure(platform::error_text(ec));
  }
  return CommandResult::success(nullptr);
}

CommandResult check_su_running() {
  std::error_code ec;
  std::vector<int> running = platform::find_processes_by_image_name(kSketchUpImage, ec);
  if (ec) {
    return CommandResult::failure(platform::error_text(ec));
  }
  return CommandResult::success(!running.empty());
}

CommandResult kill_su_process() {
  std::error_code ec;
  platform::kill_processes_by_image_name(kSketchUpImage, ec);
  if (ec) {
    return CommandResult::failure(platform::error_text(ec));
  }
  return CommandResult::success(nullptr);
}

} // namespace tarn
