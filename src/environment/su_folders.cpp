#include "environment/su_folders.h"

#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "json/json_parse.h"

namespace tarn {

namespace fs = std::filesystem;

fs::path su_version_folder(const fs::path &appdata, std::string_view version) {
  return appdata / "SketchUp" / platform::path_from_utf8("SketchUp " + std::string(version)) /
         "SketchUp";
}

SuFolders locate_su_folders(std::string_view version) {
  SuFolders folders;
  if (auto roaming = platform::roaming_appdata_folder()) {
    folders.roaming = su_version_folder(*roaming, version);
  }
  if (auto local = platform::local_appdata_folder()) {
    folders.local = su_version_folder(*local, version);
  }
  return folders;
}

EnvFolders locate_env_folders(const SuFolders &folders,
                              const std::function<bool(const fs::path &)> &counts) {
  const fs::path roaming = folders.roaming.value_or(fs::path());
  EnvFolders result{roaming / "Styles", roaming / "Templates"};
  if (!folders.local) {
    return result;
  }
  std::error_code ec;
  auto text = platform::read_file(*folders.local / "PrivatePreferences.json", ec);
  if (!text) {
    return result;
  }
  auto prefs = parse_json_lenient(*text);
  if (!prefs) {
    return result;
  }
  const nlohmann::json *locations = find_pointer(*prefs, "/This Computer Only/File Locations");
  if (locations == nullptr || !locations->is_object()) {
    return result;
  }
  auto moved = [&](const char *key, fs::path &folder) {
    auto member = locations->find(key);
    if (member != locations->end() && member->is_string()) {
      fs::path candidate = platform::path_from_utf8(member->get_ref<const std::string &>());
      if (platform::path_exists(candidate) || (counts && counts(candidate))) {
        folder = candidate;
      }
    }
  };
  moved("Styles", result.styles);
  moved("Templates", result.templates);
  return result;
}

} // namespace tarn
