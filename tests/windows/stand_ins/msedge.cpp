// Stands in for Microsoft Edge in the Windows tests. Started as the program starts Edge, it
// writes its command line (UTF-8) to the file named by TARN_STAND_IN_LOG and, as Edge does,
// hands over to a child process and ends at once. The child stays until the file named by
// TARN_STAND_IN_QUIT exists, as Edge's processes stay until its window is closed.
#include <windows.h>

#include <string>

namespace {

constexpr const wchar_t *kChildFlag = L"--stand-in-child";

std::wstring environment(const wchar_t *name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

bool write_utf8(const std::wstring &path, const std::wstring &text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  // Written under another name and moved into place, so the test never reads half of it.
  const std::wstring partial = path + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  return ok && MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int stay_until_told() {
  const std::wstring quit = environment(L"TARN_STAND_IN_QUIT");
  while (quit.empty() || GetFileAttributesW(quit.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Sleep(100);
  }
  return 0;
}

} // namespace

int main() {
  const std::wstring command_line = GetCommandLineW();
  if (command_line.find(kChildFlag) != std::wstring::npos) {
    return stay_until_told();
  }
  if (!write_utf8(environment(L"TARN_STAND_IN_LOG"), command_line)) {
    return 2;
  }
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) {
    return 3;
  }
  std::wstring child_line = L"\"" + std::wstring(self) + L"\" " + kChildFlag;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(self, child_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &child)) {
    return 4;
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return 0;
}
