#include "restore/executor.h"

#include "archive/archive_format.h"
#include "archive/manifest.h"
#include "environment/su_folders.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "restore/deploy.h"
#include "restore/extract.h"
#include "restore/failure_texts.h"
#include "restore/legacy_upgrade.h"
#include "restore/prefs_merge.h"
#include "restore/restore_journal.h"
#include "zip/zip_reader.h"
#include "json/json_parse.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace tarn {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

namespace format = archive_format;

constexpr const char *done_text = "环境部署完毕";

// What the archive says about itself, taken before anything on disk changes.
struct ArchivePlan {
  bool legacy = false;
  bool restore_plugins = false;
  bool restore_env = false;
  std::optional<std::string> default_template;
  std::string shared_extract;
  std::string private_extract;
  // The bytes each folder to be replaced receives, by the archive's top folder name.
  std::map<std::string_view, std::uint64_t> folder_sizes;
};

// One folder the run replaces.
struct FolderJob {
  fs::path target;
  std::string_view top;
  std::uint64_t size = 0;
};

// An extract's text: empty when absent; when a read fails part way, what was read stands if
// it is valid UTF-8.
std::string read_extract(ZipArchive &archive, std::string_view name) {
  Result<ZipEntryReader> entry = archive.open_entry(name);
  if (!entry) {
    return {};
  }
  EntryContent content = read_entry_content(*entry);
  return platform::is_valid_utf8(content.text) ? std::move(content.text) : std::string();
}

void consult_manifest(ZipEntryReader &manifest_entry, const RestoreRequest &request,
                      ArchivePlan &plan) {
  EntryContent content = read_entry_content(manifest_entry);
  if (!content.error.empty() || !platform::is_valid_utf8(content.text)) {
    return;
  }
  Result<json> manifest = parse_json_lenient(content.text);
  if (!manifest) {
    return;
  }
  ManifestPayloadFlags flags = read_payload_flags(*manifest);
  plan.restore_plugins = request.restore_plugins && flags.has_plugins;
  plan.restore_env = request.restore_env && flags.has_env;
  plan.default_template = std::move(flags.default_template);
}

// Whatever an earlier run cut short left for any of the version's three folders is finished
// or undone first, whichever parts this run restores: otherwise its set-aside copy would
// stand in the way, and a moved folder it left missing would be looked for in vain. Without
// `repair`, the records are only read, so that a plan fails where the repair would.
Status recover_interrupted_runs(const SuFolders &folders, bool repair) {
  const EnvFolders env = locate_env_folders(folders, has_replacement_record);
  for (const fs::path &target :
       {*folders.roaming / format::plugins_folder, env.templates, env.styles}) {
    if (repair) {
      if (Status recovered = recover_replacement(target); !recovered) {
        return recovered;
      }
    } else if (Result<std::optional<fs::path>> left = folder_after_recovery(target); !left) {
      return left.failure();
    }
  }
  return {};
}

// Megabytes (MiB) with one decimal, rounded up or down.
std::string megabytes(std::uint64_t bytes, bool round_up) {
  constexpr std::uint64_t mib = 1u << 20;
  const std::uint64_t rest = (bytes % mib) * 10;
  std::uint64_t tenths = bytes / mib * 10 + rest / mib;
  if (round_up && rest % mib != 0) {
    ++tenths;
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// The old folders are only renamed, so they hold their space until the end: each volume must
// have room for the whole new content of the folders written onto it.
Status check_free_space(const std::vector<FolderJob> &jobs) {
  struct VolumeNeed {
    std::uint64_t volume = 0;
    std::uint64_t available = 0;
    std::uint64_t needed = 0;
    std::string folders;
  };
  std::vector<VolumeNeed> volumes;
  for (const FolderJob &job : jobs) {
    // The new folder is made in the target's parent, which may not exist yet either.
    fs::path existing = job.target.parent_path();
    while (!platform::path_exists(existing) && existing.has_relative_path()) {
      existing = existing.parent_path();
    }
    std::error_code ec;
    std::optional<platform::VolumeSpace> space = platform::volume_space(existing, ec);
    if (!space) {
      continue; // unknown: the writes themselves will tell
    }
    auto it = std::find_if(volumes.begin(), volumes.end(),
                           [&](const VolumeNeed &v) { return v.volume == space->volume; });
    if (it == volumes.end()) {
      volumes.push_back(VolumeNeed{space->volume, space->available, 0, {}});
      it = std::prev(volumes.end());
    } else {
      it->folders += "、";
    }
    // Sizes a hostile archive claims may add up past the counter's range.
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    it->needed = job.size > most - it->needed ? most : it->needed + job.size;
    it->folders += platform::path_text(job.target);
  }
  for (const VolumeNeed &volume : volumes) {
    if (volume.needed > volume.available) {
      return fail("磁盘空间不足: 还原需要 " + megabytes(volume.needed, true) + " MB，" +
                  volume.folders + " 所在磁盘只有 " + megabytes(volume.available, false) +
                  " MB 可用，未做任何更改");
    }
  }
  return {};
}

// The success text, telling where old copies that could not be deleted still are.
std::string success_text(const std::vector<FolderJob> &jobs,
                         const std::vector<std::optional<fs::path>> &leftovers) {
  std::string notes;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (leftovers[i]) {
      notes += "旧的 " + platform::path_text(jobs[i].target.filename()) +
               " 文件夹未能完全删除，仍在 " + platform::path_text(*leftovers[i]) + "；";
    }
  }
  if (notes.empty()) {
    return done_text;
  }
  // Shown as a message like the error texts, so written the same way.
  return platform::escape_unprintable(std::string(done_text) + "（" + notes +
                                      "下次还原时会再次清理）");
}

// Step 1: what the archive holds and how the run will use it; nothing on disk changes.
Result<ArchivePlan> read_archive_plan(const fs::path &archive_path, const RestoreRequest &request) {
  Result<ZipArchive> archive = open_archive_file(archive_path, failure_texts::planning);
  if (!archive) {
    return archive.failure();
  }
  ArchivePlan plan;
  std::optional<format::FormatRecord> record =
      format::find_format_record(*archive, format::ProbeOrder::MetadataFirst);
  plan.legacy = record && record->engine == format::Engine::Legacy;
  if (plan.legacy) {
    return plan;
  }
  if (record) {
    consult_manifest(record->record, request, plan);
  }
  plan.shared_extract = read_extract(*archive, format::shared_prefs_entry);
  plan.private_extract = read_extract(*archive, format::private_prefs_entry);
  std::vector<std::string_view> tops;
  if (plan.restore_plugins) {
    tops.push_back(format::plugins_folder);
  }
  if (plan.restore_env) {
    tops.insert(tops.end(), {format::templates_folder, format::styles_folder});
  }
  for (std::string_view top : tops) {
    plan.folder_sizes[top] = size_below(*archive, std::string(top) + "/");
  }
  return plan;
}

std::vector<FolderJob> folder_jobs(ArchivePlan &plan, const fs::path &roaming,
                                   const EnvFolders &env) {
  std::vector<FolderJob> jobs;
  if (plan.restore_plugins) {
    jobs.push_back({roaming / format::plugins_folder, format::plugins_folder,
                    plan.folder_sizes[format::plugins_folder]});
  }
  if (plan.restore_env) {
    jobs.push_back(
        {env.templates, format::templates_folder, plan.folder_sizes[format::templates_folder]});
    jobs.push_back({env.styles, format::styles_folder, plan.folder_sizes[format::styles_folder]});
  }
  return jobs;
}

// Step 3: whatever would stop a folder half way through the run stops it before the first one.
Status check_folders_before_changes(const std::vector<FolderJob> &jobs) {
  for (const FolderJob &job : jobs) {
    if (Status clear = unexplained_set_aside(ReplacementPaths(job.target)); !clear) {
      return clear;
    }
  }
  return check_free_space(jobs);
}

// The version's two preference files, loaded before any folder is touched, so that a damaged
// one stops the run while everything is still as it was, and written back last.
struct PreferenceFiles {
  fs::path private_file;
  fs::path shared_file;
  PreferenceTarget private_target;
  PreferenceTarget shared_target;

  Status load() {
    if (Status loaded =
            load_preference_target(private_file, failure_texts::private_prefs, private_target);
        !loaded) {
      return loaded;
    }
    return load_preference_target(shared_file, failure_texts::shared_prefs, shared_target);
  }

  // Answers whether the archive's shortcut settings were taken.
  bool merge(const RestoreRequest &request, const ArchivePlan &plan, const EnvFolders &env) {
    if (plan.restore_plugins) {
      merge_extension_settings(private_target, plan.private_extract);
    }
    const bool shortcuts =
        request.restore_shortcuts && merge_shortcuts(shared_target, plan.shared_extract);
    if (plan.restore_env) {
      merge_environment_preferences(shared_target, plan.shared_extract);
      if (plan.default_template) {
        set_default_template(private_target, request.su_version, env.templates,
                             *plan.default_template);
      }
    }
    return shortcuts;
  }

  Status save() const {
    if (Status saved =
            save_preference_target(private_file, private_target, failure_texts::private_prefs);
        !saved) {
      return saved;
    }
    return save_preference_target(shared_file, shared_target, failure_texts::shared_prefs);
  }
};

// Everything a run works out before its first change to the folders.
struct PreparedRun {
  SuFolders folders;
  fs::path archive_path;
  ArchivePlan plan;
  PreferenceFiles preferences;
  EnvFolders env;
  std::vector<FolderJob> jobs;
};

// Steps 1 to 3, repairing what an earlier run cut short only when `repair` is set. For an
// archive of the older format, only the folders, the archive's path and the plan are filled.
Result<PreparedRun> prepare_run(const RestoreRequest &request, bool repair) {
  PreparedRun run;
  run.folders = locate_su_folders(request.su_version);
  if (!run.folders.roaming) {
    return fail("无法定位 SU Roaming 目录");
  }
  if (!run.folders.local) {
    return fail("无法定位 SU Local 目录");
  }
  run.archive_path = platform::path_from_utf8(request.file_path);

  Result<ArchivePlan> plan = read_archive_plan(run.archive_path, request);
  if (!plan) {
    return plan.failure();
  }
  run.plan = std::move(*plan);
  if (Status recovered = recover_interrupted_runs(run.folders, repair); !recovered) {
    return recovered.failure();
  }
  if (run.plan.legacy) {
    return run;
  }

  run.preferences.private_file = *run.folders.local / "PrivatePreferences.json";
  run.preferences.shared_file = *run.folders.roaming / "SharedPreferences.json";
  if (Status loaded = run.preferences.load(); !loaded) {
    return loaded.failure();
  }
  // Unrepaired, a moved folder an earlier run left missing is still the one it will replace.
  run.env = repair ? locate_env_folders(run.folders)
                   : locate_env_folders(run.folders, has_replacement_record);
  run.jobs = folder_jobs(run.plan, *run.folders.roaming, run.env);
  if (Status clear = check_folders_before_changes(run.jobs); !clear) {
    return clear.failure();
  }
  return run;
}

} // namespace

Result<RestorePlan> plan_restore(const RestoreRequest &request) {
  Result<PreparedRun> run = prepare_run(request, false);
  if (!run) {
    return run.failure();
  }
  RestorePlan plan;
  plan.folders = run->folders;
  plan.archive_path = run->archive_path;
  plan.legacy = run->plan.legacy;
  if (plan.legacy) {
    return plan;
  }
  for (const FolderJob &job : run->jobs) {
    plan.folders_to_replace.push_back({job.target, std::string(job.top)});
  }
  plan.restore_plugins = run->plan.restore_plugins;
  plan.restore_env = run->plan.restore_env;
  if (plan.restore_env) {
    plan.default_template = run->plan.default_template;
  }
  plan.private_before = run->preferences.private_target;
  plan.shared_before = run->preferences.shared_target;
  plan.shortcuts_merged = run->preferences.merge(request, run->plan, run->env);
  plan.private_after = std::move(run->preferences.private_target);
  plan.shared_after = std::move(run->preferences.shared_target);
  return plan;
}

Result<std::string> execute_restore(const RestoreRequest &request,
                                    const ProgressCallback &progress) {
  Result<PreparedRun> prepared = prepare_run(request, true);
  if (!prepared) {
    return prepared.failure();
  }
  if (prepared->plan.legacy) {
    return deploy_legacy_archive(request, prepared->folders);
  }
  const fs::path &archive_path = prepared->archive_path;
  const std::vector<FolderJob> &jobs = prepared->jobs;
  PreferenceFiles &preferences = prepared->preferences;

  // Step 4: each folder in turn, with its record (restore_journal.h).
  ProgressMeter meter(progress);
  std::uint64_t total = 0;
  for (const FolderJob &job : jobs) {
    total = job.size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + job.size;
  }
  meter.set_total(total);
  std::vector<std::optional<fs::path>> leftovers;
  for (const FolderJob &job : jobs) {
    meter.begin_part(job.top == format::plugins_folder ? progress_part::plugins
                                                       : progress_part::env);
    DeployOutcome outcome = deploy_folder(archive_path, job.target, job.top, &meter);
    if (!outcome) {
      return outcome.failure();
    }
    leftovers.push_back(*outcome);
  }

  if (request.restore_shortcuts) {
    meter.begin_part(progress_part::shortcuts);
  }
  preferences.merge(request, prepared->plan, prepared->env);
  if (Status saved = preferences.save(); !saved) {
    return saved.failure();
  }
  meter.finish();
  return success_text(jobs, leftovers);
}

} // namespace tarn
