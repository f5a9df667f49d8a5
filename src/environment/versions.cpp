#include "environment/versions.h"

#include "environment/su_folders.h"
#include "platform/environment_vars.h"
#include "platform/fs.h"

#include <algorithm>
#include <functional>

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr Message kNotInstalled{
    "SketchUp {} 未安装（找不到它的 Plugins 文件夹或偏好设置文件），未做任何更改",
    "SketchUp {} is not installed (its Plugins folder or a preference file is missing); "
    "nothing was changed"};
constexpr Message kNoRoamingAppData{"无法获取系统 APPDATA (Roaming) 目录",
                                    "cannot find the system's roaming app-data folder (APPDATA)"};

std::string remove_all_occurrences(std::string text, std::string_view part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
  return text;
}

// A kind of file, or a restore's set-aside copy or record of it.
bool present(const fs::path &path, bool (*is_kind)(const fs::path &)) {
  return is_kind(path) || platform::path_exists(replacement_record_path(path)) ||
         is_kind(set_aside_path(path));
}

} // namespace

bool is_installed_su_version(const SuFolders &folders) {
  return folders.roaming && folders.local &&
         present(*folders.roaming / plugins_folder_name, platform::is_folder) &&
         present(*folders.roaming / "SharedPreferences.json", platform::is_file) &&
         present(*folders.local / "PrivatePreferences.json", platform::is_file);
}

Status require_installed_su_version(std::string_view version) {
  if (Status named = check_su_version_name(version); !named) {
    return named;
  }
  if (!is_installed_su_version(locate_su_folders(version))) {
    return fail(kNotInstalled, {version});
  }
  return {};
}

Result<std::vector<std::string>> detect_su_versions() {
  auto roaming_appdata = platform::roaming_appdata_folder();
  if (!roaming_appdata) {
    return fail(kNoRoamingAppData);
  }
  auto local_appdata = platform::local_appdata_folder();
  const fs::path root = *roaming_appdata / "SketchUp";

  std::vector<std::string> versions;
  std::error_code ec;
  for (const platform::DirEntry &entry : platform::list_directory(root, ec)) {
    std::string name = platform::path_text(entry.path.filename());
    if (!name.starts_with("SketchUp 20")) {
      continue;
    }
    std::string version = remove_all_occurrences(name, "SketchUp ");
    // Without a local app-data folder there is no PrivatePreferences.json to find.
    if (!local_appdata || !is_su_version_name(version)) {
      continue;
    }
    SuFolders folders{entry.path / "SketchUp", su_version_folder(*local_appdata, version)};
    if (is_installed_su_version(folders)) {
      versions.push_back(std::move(version));
    }
  }
  std::sort(versions.begin(), versions.end(), std::greater<>());
  return versions;
}

} // namespace tarn
