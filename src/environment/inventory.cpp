#include "environment/inventory.h"

#include "environment/su_folders.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "json/json_parse.h"

#include <array>
#include <cmath>

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> kBuiltinExtensions = {
    "su_sandbox",
    "su_assistant",
    "su_diffusion",
    "su_dynamiccomponents",
    "su_trimble_connect",
    "su_pcp",
    "su_extension_migrator",
    "su_revit_importer_installer",
    "habitat_site_context",
    "habitat_analysis_hub",
};

constexpr std::array<std::string_view, 6> kPluginSuffixes = {".rb",  ".rbs",  ".rbe",
                                                             ".rb!", ".rbs!", ".rbe!"};

bool is_builtin_name(std::string_view component) {
  if (component.empty() || !platform::is_valid_utf8(component)) {
    return false;
  }
  std::string lower = platform::unicode_lower(component);
  for (std::string_view name : kBuiltinExtensions) {
    if (lower.starts_with(name) && (lower.size() == name.size() || lower[name.size()] == '.')) {
      return true;
    }
  }
  return false;
}

void measure_plugins(const fs::path &plugins, EnvStats &stats) {
  if (!platform::path_exists(plugins)) {
    return;
  }
  // Everything below a caught folder is caught too, so such folders are not entered; their
  // plugin files are still counted.
  const bool caught = has_builtin_component(plugins);
  platform::walk_tree_sized(plugins, [&](const platform::SizedEntry &entry) {
    if (is_builtin_extension(entry.path)) {
      return platform::WalkStep::SkipChildren;
    }
    if (entry.depth == 0 && entry.is_file && is_plugin_file_name(entry.path.filename())) {
      ++stats.plugins_count;
    }
    if (caught) {
      return platform::WalkStep::SkipChildren;
    }
    if (!entry.is_directory && !entry.is_symlink) {
      stats.total_bytes += entry.size;
    }
    return platform::WalkStep::Continue;
  });
}

void measure_shortcuts(const fs::path &roaming, EnvStats &stats) {
  std::error_code ec;
  auto text = platform::read_file(roaming / "SharedPreferences.json", ec);
  if (!text || !platform::is_valid_utf8(*text)) {
    return;
  }
  stats.total_bytes += text->size();
  auto prefs = parse_json_strict(*text);
  if (!prefs) {
    return;
  }
  stats.shortcuts_count = recorded_shortcut_count(*prefs);
}

void count_env_files(const fs::path &folder, std::string_view extension, EnvStats &stats) {
  if (!platform::path_exists(folder)) {
    return;
  }
  platform::walk_tree_sized(folder, [&](const platform::SizedEntry &entry) {
    if (entry.is_file && lower_extension(entry.path.filename()) == extension) {
      ++stats.env_count;
      stats.total_bytes += entry.size;
    }
    return platform::WalkStep::Continue;
  });
}

} // namespace

std::uint64_t recorded_shortcut_count(const nlohmann::json &shared_prefs) {
  const nlohmann::json *count = find_pointer(shared_prefs, "/Windows Only/Settings/Num_Shortcuts");
  if (count == nullptr) {
    return 0;
  }
  if (count->is_number_unsigned()) {
    return count->get<std::uint64_t>();
  }
  if (count->is_number_integer() && count->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(count->get<std::int64_t>());
  }
  return 0;
}

bool is_plugin_file_name(const fs::path &name) {
  std::optional<std::string> text = platform::path_utf8(name);
  if (!text) {
    return false;
  }
  std::string lower = platform::unicode_lower(*text);
  for (std::string_view suffix : kPluginSuffixes) {
    if (lower.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

bool is_builtin_extension(const fs::path &path) {
  fs::path name = path.filename();
  if (name.empty()) {
    // "dir/" names its folder; a bare root has no name.
    name = path.parent_path().filename();
    if (path.parent_path() == path) {
      return false;
    }
  }
  std::optional<std::string> text = platform::path_utf8(name);
  return text && is_builtin_name(*text);
}

bool has_builtin_component(const fs::path &path) {
  for (const fs::path &component : path) {
    std::optional<std::string> text = platform::path_utf8(component);
    if (text && is_builtin_name(*text)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> lower_extension(const fs::path &file_name) {
  std::optional<std::string> text = platform::path_utf8(file_name);
  if (!text) {
    return std::nullopt;
  }
  const std::string &name = *text;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return std::string();
  }
  return platform::unicode_lower(std::string_view(name).substr(dot + 1));
}

nlohmann::json EnvStats::to_json() const {
  double mebibytes = std::round(static_cast<double>(total_bytes) / 1048576.0);
  return nlohmann::json{{"env_count", env_count},
                        {"plugins_count", plugins_count},
                        {"shortcuts_count", shortcuts_count},
                        {"total_mb", mebibytes}};
}

EnvStats measure_environment(const SuFolders &folders, bool plugins, bool shortcuts, bool env) {
  const fs::path &roaming = *folders.roaming;
  EnvStats stats;
  if (plugins) {
    measure_plugins(roaming / plugins_folder_name, stats);
  }
  if (shortcuts) {
    measure_shortcuts(roaming, stats);
  }
  if (env) {
    EnvFolders env_folders = locate_env_folders(folders);
    count_env_files(env_folders.templates, "skp", stats);
    count_env_files(env_folders.styles, "style", stats);
  }
  return stats;
}

Result<EnvStats> calculate_env_size(const std::string &su_version, bool backup_plugins,
                                    bool backup_shortcuts, bool backup_env) {
  Result<SuFolders> folders = locate_named_su_folders(su_version);
  if (!folders) {
    return folders.failure();
  }
  return measure_environment(*folders, backup_plugins, backup_shortcuts, backup_env);
}

} // namespace tarn
