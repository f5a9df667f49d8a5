#include "restore/executor.h"

#include "environment/json_parse.h"
#include "environment/su_folders.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "restore/deploy.h"
#include "restore/legacy_upgrade.h"
#include "restore/prefs_merge.h"
#include "restore/zip_reader.h"

#include <optional>

namespace tarn {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What the archive says about itself, taken before anything on disk changes.
struct ArchivePlan {
  bool restore_plugins = false;
  bool restore_env = false;
  std::optional<std::string> default_template;
  std::string shared_extract;
  std::string private_extract;
};

bool is_true_at(const json &manifest, const char *pointer) {
  const json *value = find_pointer(manifest, pointer);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// An extract's text: empty when absent; when a read fails part way, what was read stands if
// it is valid UTF-8.
std::string read_extract(ZipArchive &archive, const char *name) {
  std::string ignored;
  std::optional<ZipEntryReader> entry = archive.open_entry(name, ignored);
  if (!entry) {
    return {};
  }
  EntryContent content = read_entry_content(*entry);
  return platform::is_valid_utf8(content.text) ? std::move(content.text) : std::string();
}

void consult_manifest(ZipArchive &archive, const RestoreRequest &request, ArchivePlan &plan) {
  std::string ignored;
  std::optional<ZipEntryReader> entry = archive.open_entry("manifest.json", ignored);
  if (!entry) {
    return;
  }
  EntryContent content = read_entry_content(*entry);
  if (!content.error.empty() || !platform::is_valid_utf8(content.text)) {
    return;
  }
  std::optional<json> manifest = parse_json_lenient(content.text);
  if (!manifest) {
    return;
  }
  plan.restore_plugins = request.restore_plugins && is_true_at(*manifest, "/payload/has_plugins");
  plan.restore_env = request.restore_env && is_true_at(*manifest, "/payload/has_env");
  const json *name = find_pointer(*manifest, "/payload/default_template");
  if (name != nullptr && name->is_string()) {
    plan.default_template = name->get<std::string>();
  }
}

} // namespace

CommandResult execute_restore(const RestoreRequest &request) {
  const SuFolders folders = locate_su_folders(request.su_version);
  if (!folders.roaming) {
    return CommandResult::failure("无法定位 SU Roaming 目录");
  }
  if (!folders.local) {
    return CommandResult::failure("无法定位 SU Local 目录");
  }
  const fs::path &roaming = *folders.roaming;
  const fs::path &local = *folders.local;
  const fs::path archive_path = request.file_path;

  ArchivePlan plan;
  {
    std::string error;
    std::optional<ZipArchive> archive =
        open_archive_file(archive_path, "无法打开档案: ", "无法解析档案: ", error);
    if (!archive) {
      return CommandResult::failure(error);
    }
    // An archive of the older format goes its own way, even when it holds a manifest too.
    if (archive->open_entry("metadata.json", error)) {
      archive.reset();
      return deploy_legacy_archive(request, folders);
    }
    consult_manifest(*archive, request, plan);
    plan.shared_extract = read_extract(*archive, "tarn_shared_prefs.json");
    plan.private_extract = read_extract(*archive, "tarn_private_prefs.json");
  }

  // Both preference files are loaded before any folder is touched, so that a damaged one
  // stops the run while everything is still as it was.
  const fs::path private_file = local / "PrivatePreferences.json";
  const fs::path shared_file = roaming / "SharedPreferences.json";
  PreferenceTarget private_target;
  PreferenceTarget shared_target;
  if (auto failure = load_preference_target(private_file, "Private", private_target)) {
    return CommandResult::failure(*failure);
  }
  if (auto failure = load_preference_target(shared_file, "Shared", shared_target)) {
    return CommandResult::failure(*failure);
  }

  if (plan.restore_plugins) {
    if (auto failure = deploy_folder(archive_path, roaming / "Plugins", "Plugins")) {
      return CommandResult::failure(*failure);
    }
    merge_extension_settings(private_target, plan.private_extract);
  }

  if (request.restore_shortcuts) {
    merge_shortcuts(shared_target, plan.shared_extract);
  }

  if (plan.restore_env) {
    const EnvFolders env = locate_env_folders(folders);
    if (auto failure = deploy_folder(archive_path, env.templates, "Templates")) {
      return CommandResult::failure(*failure);
    }
    if (auto failure = deploy_folder(archive_path, env.styles, "Styles")) {
      return CommandResult::failure(*failure);
    }
    merge_environment_preferences(shared_target, plan.shared_extract);
    if (plan.default_template) {
      set_default_template(private_target, request.su_version, env.templates,
                           *plan.default_template);
    }
  }

  std::error_code ec;
  if (private_target.changed) {
    write_preference_file(private_file, private_target.object, ec);
    if (ec) {
      return CommandResult::failure("写入 PrivatePreferences 失败: " + platform::error_text(ec));
    }
  }
  if (shared_target.changed) {
    write_preference_file(shared_file, shared_target.object, ec);
    if (ec) {
      return CommandResult::failure("写入 SharedPreferences 失败: " + platform::error_text(ec));
    }
  }
  return CommandResult::success("环境部署完毕");
}

} // namespace tarn
