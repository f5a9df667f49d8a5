#include "platform/program_command.h"

#include "platform/console.h"
#include "platform/environment_vars.h"
#include "platform/windows/win32_util.h"

namespace tarn::platform {

namespace {

// The folder of the running program as the system names it, without a trailing backslash.
std::optional<std::wstring> program_folder() {
  std::optional<std::wstring> path = win32::running_program_path();
  if (!path) {
    return std::nullopt;
  }
  const std::size_t slash = path->find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    return std::nullopt;
  }
  path->resize(slash);
  return path;
}

} // namespace

std::optional<std::string> program_command(std::string_view command_name) {
  const std::optional<std::wstring> folder = program_folder();
  if (!folder) {
    return std::string(command_name);
  }
  const std::string folder_text = win32::utf8_from_wide(*folder);
  if (path_list_has_folder(env_text("PATH").value_or(""), folder_text, PathListRules::Windows)) {
    return std::string(command_name);
  }
  // Always in quotes, so that the line reads as a command line whatever the folder's name.
  std::optional<std::string> quoted =
      quote_for_shell(folder_text + "\\" + std::string(command_name) + ".com");
  if (quoted && quoted->front() != '"') {
    *quoted = '"' + *quoted + '"';
  }
  return quoted;
}

} // namespace tarn::platform
