// How much room is left on the volume that holds a folder, so that a restore can be refused
// before it changes anything rather than fail half way on a full disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace tarn::platform {

struct VolumeSpace {
  // Equal for two folders on the same volume.
  std::uint64_t volume = 0;
  // Bytes this process may still write there.
  std::uint64_t available = 0;
  // The unit the volume hands out space in: a file of one byte takes this much.
  std::uint64_t block_size = 4096;
};

// The volume of an existing folder and its free space (links followed).
std::optional<VolumeSpace> volume_space(const std::filesystem::path &folder, std::error_code &ec);

namespace detail {
// The system's own answer for volume_space.
std::optional<VolumeSpace> system_volume_space(const std::filesystem::path &folder,
                                               std::error_code &ec);
} // namespace detail

// A test answers the free space of the folders it wants to look full; nothing leaves the
// system's figure. Production code never sets one.
using FreeSpaceHook = std::function<std::optional<std::uint64_t>(const std::filesystem::path &)>;
void set_free_space_hook(FreeSpaceHook hook);
void clear_free_space_hook();

} // namespace tarn::platform
