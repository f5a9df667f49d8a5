// What the Windows back ends of platform/ share: errors as std::error_code, UTF-8 <-> UTF-16,
// and the spelling of a path that the wide Win32 calls take. For src/platform/windows only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <windows.h>

namespace tarn::platform::win32 {

// Win32 error codes (GetLastError). They compare equal to the std::errc conditions they mean
// (ERROR_FILE_EXISTS == std::errc::file_exists), and their message is the system's own, in
// UTF-8.
const std::error_category &error_category();
std::error_code error(DWORD code);
std::error_code last_error();

// The system's message for a Win32 error code as UTF-8, trailing line breaks and full stop
// spacing trimmed; empty when the system has none.
std::string system_message(DWORD code);

// Text the system allocated with CoTaskMemAlloc (a known folder, a shell item's name), freed
// when it goes out of scope.
struct CoTaskMemFreer {
  void operator()(wchar_t *text) const;
};
using CoTaskText = std::unique_ptr<wchar_t, CoTaskMemFreer>;

std::wstring wide_from_utf8(std::string_view utf8);
std::string utf8_from_wide(std::wstring_view wide);

// The form of a path the wide calls take: made absolute, "/" as "\", and prefixed with "\\?\"
// (or "\\?\UNC\" for a share) so that it may be longer than MAX_PATH. Paths that carry such a
// prefix already pass as they are.
std::wstring long_path(const std::filesystem::path &path);

// The running program's own file as the system names it; nothing when the system will not say.
std::optional<std::wstring> running_program_path();

} // namespace tarn::platform::win32
