#include "platform/temp_folder.h"
#include "platform/windows/win32_util.h"

#include <random>
#include <string>

namespace tarn::platform {

std::filesystem::path user_temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) {
    return std::filesystem::path(L"C:\\Windows\\Temp");
  }
  return std::filesystem::path(std::wstring(buffer, length));
}

namespace detail {

std::optional<std::filesystem::path> create_private_folder(const std::filesystem::path &pattern,
                                                           std::error_code &ec) {
  // The user's temporary folder is open to this user (and the administrators) only, and a new
  // folder takes its access rights; what matters here is a name nobody could have taken
  // beforehand, and CreateDirectoryW fails rather than reuse one.
  constexpr std::wstring_view letters = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring name = pattern.native();
  const std::size_t random_at = name.size() - 6;
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = random_at; i < name.size(); ++i) {
      name[i] = letters[device() % letters.size()];
    }
    if (::CreateDirectoryW(win32::long_path(name).c_str(), nullptr)) {
      return std::filesystem::path(name);
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  ec = win32::last_error();
  return std::nullopt;
}

} // namespace detail

} // namespace tarn::platform
