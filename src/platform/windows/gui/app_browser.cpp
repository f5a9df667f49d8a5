#include "platform/windows/gui/app_browser.h"

#include "platform/child_process.h"
#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "platform/windows/start_process.h"
#include "platform/windows/win32_util.h"

#include <array>
#include <utility>

namespace tarn::platform {

namespace {

// Closes a registry key when it goes out of scope.
struct RegistryKey {
  HKEY key = nullptr;
  ~RegistryKey() {
    if (key != nullptr) {
      RegCloseKey(key);
    }
  }
};

std::optional<std::filesystem::path> app_paths_entry(HKEY root, REGSAM view,
                                                     const std::wstring &exe_name) {
  const std::wstring name = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe_name;
  RegistryKey key;
  if (RegOpenKeyExW(root, name.c_str(), 0, KEY_QUERY_VALUE | view, &key.key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD size = 0;
  if (RegGetValueW(key.key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(key.key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  // Some installers write the path in quotes.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value.empty() || !is_file(value)) {
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

bool in_job(HANDLE job, DWORD process_id) {
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  BOOL result = FALSE;
  return process.is_open() && IsProcessInJob(process.get(), job, &result) && result;
}

// The visible top-level windows without an owner that the job's processes show.
std::vector<HWND> job_windows(HANDLE job) {
  struct Search {
    HANDLE job;
    std::vector<HWND> found;
  } search{job, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto &search = *reinterpret_cast<Search *>(data);
        DWORD process_id = 0;
        GetWindowThreadProcessId(window, &process_id);
        if (IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr &&
            in_job(search.job, process_id)) {
          search.found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

} // namespace

std::optional<std::filesystem::path> find_installed_program(const std::wstring &exe_name,
                                                            const std::wstring &folder) {
  const std::array<std::pair<HKEY, REGSAM>, 3> registries = {{
      {HKEY_CURRENT_USER, 0},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
  }};
  for (const auto &[root, view] : registries) {
    if (auto found = app_paths_entry(root, view, exe_name)) {
      return found;
    }
  }
  std::vector<std::filesystem::path> bases;
  for (const char *variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    if (std::optional<std::string> value = env_text(variable); value && !value->empty()) {
      bases.push_back(path_from_utf8(*value));
    }
  }
  if (std::optional<std::filesystem::path> local = local_appdata_folder()) {
    bases.push_back(*local);
  }
  for (const std::filesystem::path &base : bases) {
    std::filesystem::path candidate = base / folder / exe_name;
    if (is_file(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

WorkArea primary_work_area() {
  RECT area{0, 0, 1024, 768};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  // A program that is DPI-aware gets device pixels here; the browser counts in logical ones.
  const int dpi = static_cast<int>(GetDpiForSystem());
  const auto logical = [dpi](LONG pixels) {
    return dpi > 0 ? MulDiv(static_cast<int>(pixels), USER_DEFAULT_SCREEN_DPI, dpi)
                   : static_cast<int>(pixels);
  };
  return {logical(area.left), logical(area.top), logical(area.right - area.left),
          logical(area.bottom - area.top)};
}

SessionClaim::SessionClaim(const std::string &name)
    : mutex_(CreateMutexW(nullptr, FALSE, (L"Local\\" + win32::wide_from_utf8(name)).c_str())),
      first_(mutex_.is_open() && GetLastError() != ERROR_ALREADY_EXISTS) {}

AppProcessGroup::AppProcessGroup(Key, UniqueHandle job, UniqueHandle port)
    : job_(std::move(job)), port_(std::move(port)) {}

Result<std::unique_ptr<AppProcessGroup>>
AppProcessGroup::start(const std::filesystem::path &exe, const std::vector<std::string> &args) {
  const std::string name = path_text(exe);
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.is_open()) {
    return fail("无法为 " + name + " 创建作业对象：" + error_text(win32::last_error()));
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  // The job reports on this port when its last process has ended; without it the count of
  // its processes is looked at now and then instead.
  UniqueHandle port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (port.is_open()) {
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job.get(), port.get()};
    if (!SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof(association))) {
      port.reset();
    }
  }

  std::error_code ec;
  const UniqueHandle input = win32::open_null_device(GENERIC_READ, ec);
  const UniqueHandle output = ec ? UniqueHandle() : win32::open_null_device(GENERIC_WRITE, ec);
  if (!ec) {
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    win32::start_process(name, windows_command_line(argv), 0,
                         {input.get(), output.get(), output.get()}, ec, job.get());
  }
  if (ec) {
    return fail("无法启动 " + name + "：" + error_text(ec));
  }
  return std::make_unique<AppProcessGroup>(Key(), std::move(job), std::move(port));
}

void AppProcessGroup::wait_until_all_ended() const {
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    if (port_.is_open() &&
        GetQueuedCompletionStatus(port_.get(), &message, &key, &overlapped, 1000) &&
        reinterpret_cast<HANDLE>(key) == job_.get() &&
        message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
      return;
    }
    if (!port_.is_open()) {
      Sleep(250);
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                  sizeof(accounting), nullptr) &&
        accounting.ActiveProcesses == 0) {
      return;
    }
  }
}

HWND AppProcessGroup::main_window() const {
  std::vector<HWND> windows = job_windows(job_.get());
  return windows.empty() ? nullptr : windows.front();
}

void AppProcessGroup::close() const {
  std::vector<HWND> windows = job_windows(job_.get());
  if (windows.empty()) {
    TerminateJobObject(job_.get(), 0);
    return;
  }
  for (HWND window : windows) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

} // namespace tarn::platform
