#include "platform/volume.h"

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace tarn::platform {

namespace {

std::mutex hook_mutex;
FreeSpaceHook free_space_hook;

std::optional<std::uint64_t> faked_free_space(const std::filesystem::path &folder) {
  std::lock_guard lock(hook_mutex);
  return free_space_hook ? free_space_hook(folder) : std::nullopt;
}

} // namespace

void set_free_space_hook(FreeSpaceHook hook) {
  std::lock_guard lock(hook_mutex);
  free_space_hook = std::move(hook);
}

void clear_free_space_hook() { set_free_space_hook(nullptr); }

std::optional<VolumeSpace> volume_space(const std::filesystem::path &folder, std::error_code &ec) {
  ec.clear();
  struct stat st {};
  struct statvfs vfs {};
  if (::stat(folder.c_str(), &st) != 0 || ::statvfs(folder.c_str(), &vfs) != 0) {
    ec = {errno, std::generic_category()};
    return std::nullopt;
  }
  VolumeSpace space;
  space.volume = static_cast<std::uint64_t>(st.st_dev);
  space.available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (std::optional<std::uint64_t> faked = faked_free_space(folder)) {
    space.available = *faked;
  }
  return space;
}

} // namespace tarn::platform
