#include "platform/unique_handle.h"
#include "platform/volume.h"
#include "platform/windows/win32_util.h"

namespace tarn::platform::detail {

std::optional<VolumeSpace> system_volume_space(const std::filesystem::path &folder,
                                               std::error_code &ec) {
  const std::wstring path = win32::long_path(folder);
  // The volume's serial number, as file_identity tells volumes apart; opening the folder
  // follows links to where the data really goes.
  UniqueHandle handle(::CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.is_open() || !::GetFileInformationByHandle(handle.get(), &info)) {
    ec = win32::last_error();
    return std::nullopt;
  }
  // The room left for this user (quotas included), not the volume's total.
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
    ec = win32::last_error();
    return std::nullopt;
  }
  VolumeSpace space;
  space.volume = info.dwVolumeSerialNumber;
  space.available = available.QuadPart;
  // GetDiskFreeSpaceW wants the volume's root; a folder's path fails on some systems.
  wchar_t root[MAX_PATH + 1] = {};
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD total_clusters = 0;
  if (::GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) &&
      ::GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                          &total_clusters) &&
      sectors_per_cluster > 0 && bytes_per_sector > 0) {
    space.block_size = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
  }
  return space;
}

} // namespace tarn::platform::detail
