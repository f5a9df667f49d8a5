#include "platform/scheduler.h"

#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "platform/unique_handle.h"
#include "platform/windows/win32_util.h"

#include <array>

namespace tarn::platform {

namespace {

std::optional<std::filesystem::path> local_tarn_folder() {
  const auto local = local_appdata_folder();
  if (!local) {
    return std::nullopt;
  }
  return *local / L"tarn";
}

} // namespace

std::optional<std::filesystem::path> scheduled_program() {
  const std::optional<std::wstring> path = win32::running_program_path();
  if (!path) {
    return std::nullopt;
  }
  std::filesystem::path program(*path);
  // tarn.com and tarn.exe are the same program; the window program runs without a console.
  program.replace_extension(L".exe");
  return program;
}

std::optional<std::filesystem::path> schedule_log_file() {
  const auto folder = local_tarn_folder();
  if (!folder) {
    return std::nullopt;
  }
  return *folder / L"schedule.log";
}

std::optional<std::filesystem::path> schedule_record_folder() {
  const auto folder = local_tarn_folder();
  if (!folder) {
    return std::nullopt;
  }
  return *folder / L"schedules";
}

void append_to_file(const std::filesystem::path &path, std::string_view text, std::error_code &ec) {
  ec.clear();
  make_directories(path.parent_path(), ec);
  if (ec) {
    return;
  }
  // Append access alone: every write lands at the end, whoever else appends meanwhile.
  UniqueHandle file(::CreateFileW(win32::long_path(path).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.is_open()) {
    ec = win32::last_error();
    return;
  }
  DWORD written = 0;
  if (!::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
    ec = win32::last_error();
  } else if (written != text.size()) {
    ec = std::make_error_code(std::errc::no_space_on_device);
  }
}

ChildOutcome run_schtasks(const std::vector<std::string> &arguments) {
  if (auto stand_in = env_text("TARN_SCHTASKS"); stand_in && !stand_in->empty()) {
    return run_child_process(*stand_in, arguments, ChildOutput::Capture);
  }
  // The system folder as Windows reports it, not %SystemRoot% as the environment says.
  std::array<wchar_t, MAX_PATH + 1> folder{};
  const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length == 0 || length >= folder.size()) {
    ChildOutcome outcome;
    outcome.failure = error_text(win32::last_error());
    return outcome;
  }
  const std::string program =
      win32::utf8_from_wide(std::wstring_view(folder.data(), length)) + "\\schtasks.exe";
  return run_child_process(program, arguments, ChildOutput::Capture);
}

ChildOutcome create_scheduled_task(const std::string &name, const std::string &xml) {
  ChildOutcome outcome;
  const auto folder = schedule_record_folder();
  if (!folder) {
    outcome.failure = "no local application-data folder is known";
    return outcome;
  }
  const std::wstring wide = win32::wide_from_utf8(xml);
  std::string bytes = "\xff\xfe";
  for (wchar_t c : wide) {
    bytes += static_cast<char>(c & 0xff);
    bytes += static_cast<char>((c >> 8) & 0xff);
  }
  std::error_code ec;
  make_directories(*folder, ec);
  const std::filesystem::path file =
      *folder / (L"task-" + std::to_wstring(::GetCurrentProcessId()) + L".xml");
  if (!ec) {
    write_file_atomically(file, bytes, ec);
  }
  if (ec) {
    outcome.failure = error_text(ec);
    return outcome;
  }
  outcome = run_schtasks({"/Create", "/TN", name, "/XML", path_text(file), "/F"});
  std::error_code ignored;
  remove_tree(file, ignored);
  return outcome;
}

std::optional<std::filesystem::path> systemd_user_unit_folder() { return std::nullopt; }

bool systemd_user_session_available() { return false; }

ChildOutcome run_systemctl(const std::vector<std::string> &) {
  ChildOutcome outcome;
  outcome.failure = "systemd is a Linux service";
  return outcome;
}

} // namespace tarn::platform
