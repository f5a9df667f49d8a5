#include "environment/su_folders.h"

#include "platform/environment_vars.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "json/json_parse.h"

namespace tarn {

namespace fs = std::filesystem;

bool is_su_version_name(std::string_view version) {
  constexpr std::size_t longest = 32;
  if (version.empty() || version.size() > longest || version.front() < '0' ||
      version.front() > '9' || version.back() == ' ') {
    return false;
  }
  char previous = 0;
  for (char c : version) {
    const bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!word && !(c == ' ' && previous != ' ')) {
      return false;
    }
    previous = c;
  }
  return true;
}

Status check_su_version_name(std::string_view version) {
  static constexpr Message kNoVersionName{
      "无效的 SketchUp 版本: \"{}\"（应为已安装版本的年份，如 2024），未做任何更改",
      "not a SketchUp version: \"{}\" (give the year of an installed version, such as 2024); "
      "nothing was changed"};
  if (is_su_version_name(version)) {
    return {};
  }
  return fail(kNoVersionName, {platform::utf8_or_replacement(version)});
}

fs::path su_version_folder(const fs::path &appdata, std::string_view version) {
  return appdata / "SketchUp" / platform::path_from_utf8("SketchUp " + std::string(version)) /
         "SketchUp";
}

SuFolders locate_su_folders(std::string_view version) {
  SuFolders folders;
  if (!is_su_version_name(version)) {
    return folders;
  }
  if (auto roaming = platform::roaming_appdata_folder()) {
    folders.roaming = su_version_folder(*roaming, version);
  }
  if (auto local = platform::local_appdata_folder()) {
    folders.local = su_version_folder(*local, version);
  }
  return folders;
}

Result<SuFolders> locate_named_su_folders(std::string_view version) {
  if (Status named = check_su_version_name(version); !named) {
    return named.failure();
  }
  SuFolders folders = locate_su_folders(version);
  if (!folders.roaming) {
    return fail(kNoRoamingFolder);
  }
  return folders;
}

fs::path set_aside_path(const fs::path &target) {
  return target.parent_path() / (fs::path(target.filename()) += "_tarnbak_temp");
}

fs::path replacement_record_path(const fs::path &target) {
  return target.parent_path() / (fs::path(target.filename()) += "_tarnbak_journal.json");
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
