#include "platform/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace tarn::platform {

std::filesystem::path user_temp_folder() {
  const char *from_env = std::getenv("TMPDIR");
  if (from_env != nullptr && from_env[0] == '/') {
    return from_env;
  }
  return "/tmp";
}

namespace detail {

std::optional<std::filesystem::path> create_private_folder(const std::filesystem::path &pattern,
                                                           std::error_code &ec) {
  // mkdtemp creates the folder with mode 0700 and fails rather than reuse anything that
  // already stands under the name.
  std::string name = pattern.native();
  if (::mkdtemp(name.data()) == nullptr) {
    ec = {errno, std::generic_category()};
    return std::nullopt;
  }
  return std::filesystem::path(name);
}

} // namespace detail

} // namespace tarn::platform
