#include "platform/temp_folder.h"

#include "platform/fs.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace tarn::platform {

std::filesystem::path user_temp_folder() {
  const char *from_env = std::getenv("TMPDIR");
  if (from_env != nullptr && from_env[0] == '/') {
    return from_env;
  }
  return "/tmp";
}

std::optional<PrivateTempFolder> PrivateTempFolder::create(std::string_view tag,
                                                           std::error_code &ec) {
  std::filesystem::path pattern = user_temp_folder() / ("tarn-" + std::string(tag) + "-XXXXXX");
  if (fault_injected(FsOp::CreateDirectory, pattern, ec)) {
    return std::nullopt;
  }
  // mkdtemp creates the folder with mode 0700 and fails rather than reuse anything that
  // already stands under the name.
  std::string name = pattern.native();
  if (::mkdtemp(name.data()) == nullptr) {
    ec = {errno, std::generic_category()};
    return std::nullopt;
  }
  return PrivateTempFolder(std::filesystem::path(name));
}

PrivateTempFolder::PrivateTempFolder(PrivateTempFolder &&other) noexcept
    : path_(std::exchange(other.path_, {})) {}

PrivateTempFolder &PrivateTempFolder::operator=(PrivateTempFolder &&other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateTempFolder::~PrivateTempFolder() { remove(); }

void PrivateTempFolder::remove() {
  if (!path_.empty()) {
    std::error_code ignored;
    remove_tree(path_, ignored);
    path_.clear();
  }
}

} // namespace tarn::platform
