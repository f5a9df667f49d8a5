#include "restore/preview.h"

#include "archive/archive_format.h"
#include "environment/inventory.h"
#include "platform/fs.h"
#include "restore/extension_preview.h"
#include "restore/extract.h"
#include "restore/failure_texts.h"
#include "restore/legacy_upgrade.h"
#include "restore/restore_journal.h"
#include "zip/zip_reader.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace tarn {

namespace fs = std::filesystem;
namespace format = archive_format;
using nlohmann::json;

namespace {

// std::string orders by unsigned bytes, which is the order the answer promises.
using NameSet = std::set<std::string>;

json names_json(const NameSet &names) {
  return json(std::vector<std::string>(names.begin(), names.end()));
}

struct Difference {
  NameSet added;
  NameSet kept;
  NameSet removed;
};

Difference compare(const NameSet &before, const NameSet &after) {
  Difference difference;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::inserter(difference.added, difference.added.end()));
  std::set_intersection(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(difference.kept, difference.kept.end()));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::inserter(difference.removed, difference.removed.end()));
  return difference;
}

// What an archive holds below a top folder, as the restore writes it: each entry's safe path
// with the top folder taken off, the first component only when `top_level` is set.
NameSet archive_names(const ZipArchive &archive, std::string_view top, bool top_level) {
  NameSet names;
  for_each_entry_below(archive, std::string(top) + "/",
                       [&](std::uint64_t, std::string_view relative, bool is_folder) {
                         if (top_level) {
                           relative = relative.substr(0, relative.find('/'));
                         } else if (is_folder) {
                           return;
                         }
                         if (!relative.empty()) {
                           names.emplace(relative);
                         }
                       });
  return names;
}

// The files below a folder on disk, as "/"-joined paths relative to it; nothing when the
// folder is missing.
NameSet folder_files(const std::optional<fs::path> &folder_or_none) {
  NameSet names;
  if (!folder_or_none || !platform::is_folder(*folder_or_none)) {
    return names;
  }
  const fs::path &folder = *folder_or_none;
  platform::walk_tree(folder, [&](const platform::DirEntry &entry) {
    if (!entry.is_directory) {
      names.insert(platform::entry_name_text(entry.path.lexically_relative(folder)));
    }
    return platform::WalkStep::Continue;
  });
  return names;
}

// The names at the top of a folder on disk; nothing when it is missing.
Result<NameSet> folder_top_names(const std::optional<fs::path> &folder_or_none) {
  NameSet names;
  if (!folder_or_none || !platform::path_exists(*folder_or_none)) {
    return names;
  }
  const fs::path &folder = *folder_or_none;
  std::error_code ec;
  std::vector<platform::DirEntry> entries = platform::list_directory(folder, ec);
  if (ec) {
    static constexpr Message kCannotList{"无法读取文件夹 {}: {}", "cannot list the folder {}: {}"};
    return fail(kCannotList, {platform::path_text(folder), platform::error_text(ec)});
  }
  for (const platform::DirEntry &entry : entries) {
    names.insert(platform::entry_name_text(entry.path.filename()));
  }
  return names;
}

// The Plugins folder the restore replaces as it stands once what an earlier run left unfinished
// there is repaired: its top-level names and its extensions.
struct CurrentPlugins {
  NameSet names;
  ExtensionInventory extensions;
};

Result<CurrentPlugins> current_plugins(const fs::path &plugins) {
  Result<std::optional<fs::path>> current = folder_after_recovery(plugins);
  if (!current) {
    return current.failure();
  }
  Result<NameSet> names = folder_top_names(*current);
  if (!names) {
    return names.failure();
  }
  return CurrentPlugins{std::move(*names),
                        *current ? plugins_folder_extensions(**current) : ExtensionInventory{}};
}

// The extensions the restore adds, replaces and removes, and, when the archive comes from
// another SketchUp version, whether those it brings will work there.
void add_extension_answers(json &answer, const ExtensionInventory &current, ZipArchive &archive,
                           const std::string &target_su_version) {
  const ArchivePlugins plugins = archive_plugins(archive);
  const ExtensionInventory incoming = archive_plugins_extensions(plugins);
  answer["extensions"] = extension_changes_json(compare_extensions(current, incoming));
  if (std::optional<CompatibilityCheck> check = check_archive_compatibility(
          plugins, incoming, archive_su_version(archive), target_su_version)) {
    answer["compatibility"] = compatibility_json(*check);
  }
}

void leave_out_builtin(NameSet &names) {
  std::erase_if(names, [](const std::string &name) {
    return is_builtin_extension(platform::path_from_utf8(name));
  });
}

json plugins_json(const NameSet &before, NameSet after) {
  NameSet current = before;
  leave_out_builtin(current);
  leave_out_builtin(after);
  const Difference difference = compare(current, after);
  return {{"added", names_json(difference.added)},
          {"removed", names_json(difference.removed)},
          {"replaced", names_json(difference.kept)}};
}

// How many settings differ between two values: the leaves of objects, a missing member
// counting as many as the other side holds.
std::size_t leaf_count(const json *value) {
  if (value == nullptr) {
    return 0;
  }
  if (!value->is_object() || value->empty()) {
    return 1;
  }
  std::size_t count = 0;
  for (const auto &member : *value) {
    count += leaf_count(&member);
  }
  return count;
}

const json *member_of(const json &object, const std::string &key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::size_t changed_settings(const json *before, const json *after) {
  if (before != nullptr && after != nullptr && *before == *after) {
    return 0;
  }
  if (before == nullptr || after == nullptr || !before->is_object() || !after->is_object()) {
    return std::max(leaf_count(before), leaf_count(after));
  }
  std::set<std::string> keys;
  for (const auto &[key, value] : before->items()) {
    keys.insert(key);
  }
  for (const auto &[key, value] : after->items()) {
    keys.insert(key);
  }
  std::size_t count = 0;
  for (const std::string &key : keys) {
    count += changed_settings(member_of(*before, key), member_of(*after, key));
  }
  return count;
}

std::size_t changed_part(const json &before, const json &after, format::PreferencePart part) {
  return changed_settings(format::find_part(before, part), format::find_part(after, part));
}

// Drops a member that is an empty object: a merge makes the sections it puts a value into, and
// once that value is left out of the count, a section made for it is no setting either.
void drop_if_empty(json &parent, const std::string &key) {
  auto member = parent.find(key);
  if (member != parent.end() && member->is_object() && member->empty()) {
    parent.erase(member);
  }
}

// The preference file without what the answer reports on its own.
json without_part(json prefs, format::PreferencePart part) {
  const std::string section_key(part.section);
  auto section = prefs.find(section_key);
  if (section != prefs.end() && section->is_object()) {
    section->erase(std::string(part.member));
    drop_if_empty(prefs, section_key);
  }
  return prefs;
}

json without_default_templates(json prefs) {
  const std::string section_key(format::machine_preferences.section);
  const std::string member_key(format::machine_preferences.member);
  auto section = prefs.find(section_key);
  if (section == prefs.end() || !section->is_object()) {
    return prefs;
  }
  auto preferences = section->find(member_key);
  if (preferences == section->end() || !preferences->is_object()) {
    return prefs;
  }
  for (auto it = preferences->begin(); it != preferences->end();) {
    it = it.key().starts_with(format::default_template_prefix) ? preferences->erase(it)
                                                               : std::next(it);
  }
  drop_if_empty(*section, member_key);
  drop_if_empty(prefs, section_key);
  return prefs;
}

Result<json> env_json(const RestorePlan &plan, const ZipArchive &archive) {
  json env = json::object();
  for (const RestorePlan::Folder &folder : plan.folders_to_replace) {
    std::string key;
    if (folder.top == format::templates_folder) {
      key = "templates";
    } else if (folder.top == format::styles_folder) {
      key = "styles";
    } else {
      continue;
    }
    const NameSet incoming = archive_names(archive, folder.top, false);
    Result<std::optional<fs::path>> current = folder_after_recovery(folder.target);
    if (!current) {
      return current.failure();
    }
    const Difference difference = compare(folder_files(*current), incoming);
    env[key + "_added"] = names_json(difference.added);
    env[key + "_removed"] = names_json(difference.removed);
  }
  const json private_before = without_default_templates(plan.private_before.object);
  const json private_after = without_default_templates(plan.private_after.object);
  const json shared_before = without_part(plan.shared_before.object, format::shortcut_settings);
  const json shared_after = without_part(plan.shared_after.object, format::shortcut_settings);
  env["settings_changed"] = changed_settings(&private_before, &private_after) +
                            changed_settings(&shared_before, &shared_after);
  env["default_template"] = plan.default_template ? json(*plan.default_template) : json();
  return env;
}

json empty_answer() {
  return {{"env", nullptr},
          {"plugins", nullptr},
          {"shortcuts", nullptr},
          {"extensions", nullptr},
          {"compatibility", nullptr}};
}

Result<json> preview_current(const RestorePlan &plan, ZipArchive &archive,
                             const RestoreRequest &request) {
  json answer = empty_answer();
  for (const RestorePlan::Folder &folder : plan.folders_to_replace) {
    if (folder.top != format::plugins_folder) {
      continue;
    }
    Result<CurrentPlugins> current = current_plugins(folder.target);
    if (!current) {
      return current.failure();
    }
    answer["plugins"] = plugins_json(current->names, archive_names(archive, folder.top, true));
    add_extension_answers(answer, current->extensions, archive, request.su_version);
  }
  if (plan.shortcuts_merged) {
    answer["shortcuts"] = {
        {"changed", changed_part(plan.shared_before.object, plan.shared_after.object,
                                 format::shortcut_settings)}};
  }
  if (plan.restore_env) {
    Result<json> env = env_json(plan, archive);
    if (!env) {
      return env.failure();
    }
    answer["env"] = std::move(*env);
  }
  return answer;
}

// The older format's restore, in its order: the plugins (whose first step refuses an unsafe
// download address), then the shortcut settings.
Result<json> preview_legacy(const RestorePlan &plan, ZipArchive &archive,
                            const RestoreRequest &request) {
  json answer = empty_answer();
  const fs::path &roaming = *plan.folders.roaming;
  if (request.restore_plugins) {
    if (Result<PackageSource> source = package_source(download_base()); !source) {
      return source.failure();
    }
    Result<CurrentPlugins> current = current_plugins(roaming / format::plugins_folder);
    if (!current) {
      return current.failure();
    }
    NameSet incoming = archive_names(archive, format::plugins_folder, true);
    incoming.emplace(legacy_manager_folder);
    answer["plugins"] = plugins_json(current->names, std::move(incoming));
    add_extension_answers(answer, current->extensions, archive, request.su_version);
  }
  if (request.restore_shortcuts) {
    Result<std::optional<LegacyShortcutPlan>> shortcuts =
        plan_legacy_shortcuts(plan.archive_path, roaming);
    if (!shortcuts) {
      return shortcuts.failure();
    }
    if (*shortcuts) {
      answer["shortcuts"] = {
          {"changed", changed_part((*shortcuts)->before.object, (*shortcuts)->after.object,
                                   format::shortcut_settings)}};
    }
  }
  return answer;
}

} // namespace

Result<json> preview_restore(const RestoreRequest &request) {
  Result<RestorePlan> plan = plan_restore(request);
  if (!plan) {
    return plan.failure();
  }
  // Opened once, for the names of every part.
  Result<ZipArchive> archive = open_archive(plan->archive_path, failure_texts::extracting);
  if (!archive) {
    return archive.failure();
  }
  return plan->legacy ? preview_legacy(*plan, *archive, request)
                      : preview_current(*plan, *archive, request);
}

} // namespace tarn
