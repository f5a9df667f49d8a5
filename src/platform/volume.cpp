#include "platform/volume.h"

#include <mutex>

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
  std::optional<VolumeSpace> space = detail::system_volume_space(folder, ec);
  if (!space) {
    return std::nullopt;
  }
  if (std::optional<std::uint64_t> faked = faked_free_space(folder)) {
    space->available = *faked;
  }
  return space;
}

} // namespace tarn::platform
