#include "platform/windows/gui/app_browser.h"

#include "platform/windows/gui/wide_text.h"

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

// Closes a handle when it goes out of scope, unless released.
struct OwnedHandle {
  HANDLE handle = nullptr;
  ~OwnedHandle() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    }
  }
  HANDLE release() { return std::exchange(handle, nullptr); }
};

std::string windows_error_text(DWORD code) {
  wchar_t *raw = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t *>(&raw), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(raw, length) : std::wstring();
  LocalFree(raw);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return (text.empty() ? std::string("错误") : narrow(text)) + " (" + std::to_string(code) + ")";
}

bool is_file(const std::filesystem::path &path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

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

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds a
// space, a tab or a quote; backslashes doubled only where a quote follows them.
std::wstring quote_argument(const std::wstring &argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

bool in_job(HANDLE job, DWORD process_id) {
  OwnedHandle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id)};
  BOOL result = FALSE;
  return process.handle != nullptr && IsProcessInJob(process.handle, job, &result) && result;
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

std::optional<std::filesystem::path> folder_from_environment(const wchar_t *name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) {
    return std::nullopt;
  }
  value.resize(length);
  return std::filesystem::path(value);
}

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
  for (const wchar_t *base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    if (auto base_folder = folder_from_environment(base)) {
      std::filesystem::path candidate = *base_folder / folder / exe_name;
      if (is_file(candidate)) {
        return candidate;
      }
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

SessionClaim::SessionClaim(const std::wstring &name)
    : mutex_(CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str())),
      first_(mutex_ != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) {}

SessionClaim::~SessionClaim() {
  if (mutex_ != nullptr) {
    CloseHandle(mutex_);
  }
}

AppProcessGroup::AppProcessGroup(Key, HANDLE job, HANDLE port) : job_(job), port_(port) {}

AppProcessGroup::~AppProcessGroup() {
  CloseHandle(job_);
  if (port_ != nullptr) {
    CloseHandle(port_);
  }
}

Result<std::unique_ptr<AppProcessGroup>>
AppProcessGroup::start(const std::filesystem::path &exe, const std::vector<std::wstring> &args) {
  const std::string name = narrow(exe.native());
  OwnedHandle job{CreateJobObjectW(nullptr, nullptr)};
  if (job.handle == nullptr) {
    return fail("无法为 " + name + " 创建作业对象：" + windows_error_text(GetLastError()));
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  // The job reports on this port when its last process has ended; without it the count of
  // its processes is looked at now and then instead.
  OwnedHandle port{CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)};
  if (port.handle != nullptr) {
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job.handle, port.handle};
    if (!SetInformationJobObject(job.handle, JobObjectAssociateCompletionPortInformation,
                                 &association, sizeof(association))) {
      CloseHandle(port.release());
    }
  }

  std::wstring command_line = quote_argument(exe.native());
  for (const std::wstring &argument : args) {
    command_line += L" " + quote_argument(argument);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                      &process)) {
    return fail("无法启动 " + name + "：" + windows_error_text(GetLastError()));
  }
  OwnedHandle process_handle{process.hProcess};
  OwnedHandle thread_handle{process.hThread};
  if (!AssignProcessToJobObject(job.handle, process.hProcess)) {
    const DWORD error = GetLastError();
    TerminateProcess(process.hProcess, 1);
    return fail("无法启动 " + name + "：" + windows_error_text(error));
  }
  ResumeThread(process.hThread);
  return std::make_unique<AppProcessGroup>(Key(), job.release(), port.release());
}

void AppProcessGroup::wait_until_all_ended() const {
  for (;;) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    if (port_ != nullptr && GetQueuedCompletionStatus(port_, &message, &key, &overlapped, 1000) &&
        reinterpret_cast<HANDLE>(key) == job_ && message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
      return;
    }
    if (port_ == nullptr) {
      Sleep(250);
    }
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting,
                                  sizeof(accounting), nullptr) &&
        accounting.ActiveProcesses == 0) {
      return;
    }
  }
}

HWND AppProcessGroup::main_window() const {
  std::vector<HWND> windows = job_windows(job_);
  return windows.empty() ? nullptr : windows.front();
}

void AppProcessGroup::close() const {
  std::vector<HWND> windows = job_windows(job_);
  if (windows.empty()) {
    TerminateJobObject(job_, 0);
    return;
  }
  for (HWND window : windows) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

} // namespace tarn::platform
