// Small owners and conversions shared by the Windows back ends: a kernel handle that is closed
// once, and the program's UTF-8 text to and from the UTF-16 that the wide Win32 calls take.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarn::platform::win32 {

// Owns a kernel handle. Both "no handle" spellings of Win32 (null and INVALID_HANDLE_VALUE)
// count as empty.
class UniqueHandle {
public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle &operator=(UniqueHandle &&other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.handle_, nullptr));
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle &) = delete;
  UniqueHandle &operator=(const UniqueHandle &) = delete;

  HANDLE get() const { return handle_; }
  bool is_open() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return is_open(); }
  void reset(HANDLE handle = nullptr) {
    if (is_open()) {
      ::CloseHandle(handle_);
    }
    handle_ = handle;
  }

private:
  HANDLE handle_ = nullptr;
};

// The calling thread's last Win32 error, as an error code of the system category.
inline std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// UTF-8 to UTF-16; a byte that is not UTF-8 becomes U+FFFD.
inline std::wstring wide_from_utf8(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

// UTF-16 to UTF-8 with WideCharToMultiByte's `flags`; nothing when the conversion fails.
inline std::optional<std::string> utf8_from_wide(std::wstring_view wide, DWORD flags) {
  if (wide.empty()) {
    return std::string();
  }
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length == 0) {
    return std::nullopt;
  }
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// UTF-16 to UTF-8; nothing when the text holds a lone surrogate, which UTF-8 cannot carry.
inline std::optional<std::string> utf8_from_wide(std::wstring_view wide) {
  return utf8_from_wide(wide, WC_ERR_INVALID_CHARS);
}

// UTF-16 to UTF-8, a lone surrogate (possible in a Windows name) becoming U+FFFD.
inline std::string utf8_or_replacement_from_wide(std::wstring_view wide) {
  return utf8_from_wide(wide, 0).value_or(std::string());
}

} // namespace tarn::platform::win32
