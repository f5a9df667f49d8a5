#include "platform/windows/win32_util.h"

#include <objbase.h>

#include <vector>

namespace tarn::platform::win32 {

namespace {

class Win32Category : public std::error_category {
public:
  const char *name() const noexcept override { return "win32"; }

  std::string message(int code) const override {
    std::string text = system_message(static_cast<DWORD>(code));
    return text.empty() ? "Windows error " + std::to_string(static_cast<DWORD>(code)) : text;
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return std::errc::no_such_file_or_directory;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::errc::file_exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return std::errc::permission_denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return std::errc::device_or_resource_busy;
    case ERROR_DIR_NOT_EMPTY:
      return std::errc::directory_not_empty;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::errc::no_space_on_device;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::errc::not_enough_memory;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return std::errc::invalid_argument;
    case ERROR_NOT_SAME_DEVICE:
      return std::errc::cross_device_link;
    case ERROR_DIRECTORY:
      return std::errc::not_a_directory;
    case ERROR_NOT_A_REPARSE_POINT:
      return std::errc::invalid_argument;
    case ERROR_TOO_MANY_OPEN_FILES:
      return std::errc::too_many_files_open;
    default:
      return {code, *this};
    }
  }
};

} // namespace

const std::error_category &error_category() {
  static const Win32Category category;
  return category;
}

std::error_code error(DWORD code) { return {static_cast<int>(code), error_category()}; }

std::error_code last_error() { return error(::GetLastError()); }

std::string system_message(DWORD code) {
  wchar_t *buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    return {};
  }
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string utf8 = utf8_from_wide(text);
  ::LocalFree(buffer);
  return utf8;
}

void CoTaskMemFreer::operator()(wchar_t *text) const { ::CoTaskMemFree(text); }

std::wstring wide_from_utf8(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int size = static_cast<int>(utf8.size());
  int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  DWORD flags = MB_ERR_INVALID_CHARS;
  if (length == 0) {
    // Not UTF-8 after all: each bad sequence becomes U+FFFD rather than the text being lost.
    flags = 0;
    length = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, nullptr, 0);
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
  const int size = static_cast<int>(wide.size());
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::wstring long_path(const std::filesystem::path &path) {
  const std::wstring &native = path.native();
  if (native.starts_with(L"\\\\?\\") || native.starts_with(L"\\\\.\\") || native.empty()) {
    return native;
  }
  DWORD length = ::GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
  if (length == 0) {
    return native; // the call that takes it reports what is wrong with it
  }
  std::wstring full(length, L'\0');
  length = ::GetFullPathNameW(native.c_str(), length, full.data(), nullptr);
  full.resize(length);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

std::optional<std::wstring> running_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return std::nullopt;
    }
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2); // cut short: try again with more room
  }
}

} // namespace tarn::platform::win32
