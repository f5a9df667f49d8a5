#include "platform/volume.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace tarn::platform::detail {

std::optional<VolumeSpace> system_volume_space(const std::filesystem::path &folder,
                                               std::error_code &ec) {
  struct stat st {};
  struct statvfs vfs {};
  if (::stat(folder.c_str(), &st) != 0 || ::statvfs(folder.c_str(), &vfs) != 0) {
    ec = {errno, std::generic_category()};
    return std::nullopt;
  }
  VolumeSpace space;
  space.volume = static_cast<std::uint64_t>(st.st_dev);
  space.available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (vfs.f_frsize > 0) {
    space.block_size = vfs.f_frsize;
  }
  return space;
}

} // namespace tarn::platform::detail
