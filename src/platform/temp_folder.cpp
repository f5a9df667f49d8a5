#include "platform/temp_folder.h"

#include "platform/fs.h"

#include <string>
#include <utility>

namespace tarn::platform {

std::optional<PrivateTempFolder> PrivateTempFolder::create(std::string_view tag,
                                                           std::error_code &ec) {
  std::filesystem::path pattern =
      user_temp_folder() / path_from_utf8("tarn-" + std::string(tag) + "-XXXXXX");
  if (fault_injected(FsOp::CreateDirectory, pattern, ec)) {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> made = detail::create_private_folder(pattern, ec);
  if (!made) {
    return std::nullopt;
  }
  return PrivateTempFolder(std::move(*made));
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
