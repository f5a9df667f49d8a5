#include "environment/versions.h"

#include "environment/su_folders.h"
#include "platform/environment_vars.h"
#include "platform/fs.h"

#include <algorithm>
#include <functional>

namespace tarn {

namespace fs = std::filesystem;

namespace {

std::string remove_all_occurrences(std::string text, std::string_view part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.erase(at, part.size());
  }
  return text;
}

} // namespace

Result<std::vector<std::string>> detect_su_versions() {
  auto roaming_appdata = platform::roaming_appdata_folder();
  if (!roaming_appdata) {
    return fail("无法获取系统 APPDATA (Roaming) 目录");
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
    if (!local_appdata) {
      continue;
    }
    const fs::path roaming = entry.path / "SketchUp";
    const fs::path local = su_version_folder(*local_appdata, version);
    if (platform::is_folder(roaming / "Plugins") &&
        platform::is_file(roaming / "SharedPreferences.json") &&
        platform::is_file(local / "PrivatePreferences.json")) {
      versions.push_back(std::move(version));
    }
  }
  std::sort(versions.begin(), versions.end(), std::greater<>());
  return versions;
}

} // namespace tarn
