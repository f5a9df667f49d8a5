#include "restore/executor.h"

#include "archive/archive_format.h"
#include "archive/manifest.h"
#include "environment/su_folders.h"
#include "environment/version_lock.h"
#include "environment/versions.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "restore/deploy.h"
#include "restore/entry_names.h"
#include "restore/entry_path.h"
#include "restore/extract.h"
#include "restore/failure_texts.h"
#include "restore/legacy_upgrade.h"
#include "restore/prefs_merge.h"
#include "restore/restore_journal.h"
#include "zip/zip_reader.h"
#include "json/json_parse.h"

#include <algorithm>
#include <array>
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

// What the archive says about itself, taken before anything on disk changes.
struct ArchivePlan {
  bool legacy = false;
  bool restore_plugins = false;
  bool restore_env = false;
  std::optional<std::string> default_template;
  std::string shared_extract;
  std::string private_extract;
  // What each folder to be replaced receives, by the archive's top folder name.
  struct FolderContent {
    std::uint64_t bytes = 0;
    // Files and folders: each takes at least a block of the disk, however small.
    std::uint64_t entries = 0;
  };
  std::map<std::string_view, FolderContent> folder_contents;
};

// One folder the run replaces.
struct FolderJob {
  fs::path target;
  std::string_view top;
  ArchivePlan::FolderContent content;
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

// The old copy of a folder or file that could not be deleted.
RestoreNote old_copy_left(const fs::path &target, const fs::path &left) {
  RestoreNote note;
  note.kind = RestoreNote::Kind::OldCopyLeft;
  note.target = target;
  note.left = left;
  note.left_is_folder = platform::is_folder(left);
  return note;
}

RestoreNote problem(std::string text) {
  RestoreNote note;
  note.kind = RestoreNote::Kind::Problem;
  note.problem = std::move(text);
  return note;
}

// What an earlier run cut short is finished or undone before anything else, for the folders
// this run replaces (their set-aside copies would stand in the way) and for the preference
// files. A folder this run leaves alone keeps an old copy that could not be deleted, which is
// only named in the notes; but one that an interrupted run left moved away is brought back,
// since without it the version is not whole. Nothing stops the run for such a folder.
//
// Without `repair`, the records are only read, so that a plan fails where the repair would.
Status recover_interrupted_runs(const std::vector<fs::path> &replaced,
                                const std::vector<fs::path> &left_alone, bool repair,
                                std::string_view completed_run, std::vector<RestoreNote> &notes) {
  if (repair) {
    // What a killed write left beside a target, its record or its set-aside copy.
    for (const std::vector<fs::path> *targets : {&replaced, &left_alone}) {
      for (const fs::path &target : *targets) {
        const ReplacementPaths paths(target);
        for (const fs::path &written : {paths.target, paths.record, paths.set_aside}) {
          platform::remove_interrupted_writes(written);
        }
      }
    }
  }
  for (const fs::path &target : replaced) {
    if (repair) {
      if (Status recovered = recover_replacement(target, completed_run); !recovered) {
        return recovered;
      }
    } else if (Result<std::optional<fs::path>> left = folder_after_recovery(target, completed_run);
               !left) {
      return left.failure();
    }
  }
  for (const fs::path &target : left_alone) {
    Result<std::optional<ReplacementStage>> stage = recorded_stage(target, completed_run);
    if (!stage) {
      notes.push_back(problem(stage.error()));
    } else if (*stage == ReplacementStage::RemovingOld) {
      if (repair) {
        if (Status settled = settle_completed_record(target, completed_run); !settled) {
          return settled;
        }
      }
      notes.push_back(old_copy_left(target, ReplacementPaths(target).set_aside));
    } else if (*stage == ReplacementStage::Replacing && repair) {
      if (Status recovered = recover_replacement(target, completed_run); !recovered) {
        notes.push_back(problem(recovered.error()));
      }
    }
  }
  return {};
}

// The completion mark of the version and the run it names, read before any repair; the mark
// goes once every record of that run stands on its own.
struct CompletionMark {
  explicit CompletionMark(std::string_view version)
      : path(su_version_completion_mark_path(version)),
        run(path ? read_completion_mark(*path) : std::string()) {}
  void settled() const {
    if (path && !run.empty()) {
      remove_completion_mark(*path);
    }
  }
  std::optional<fs::path> path;
  std::string run;
};

// The version's two preference files.
std::vector<fs::path> preference_files(const SuFolders &folders) {
  return {*folders.local / "PrivatePreferences.json", *folders.roaming / "SharedPreferences.json"};
}

// Which of the version's folders a run replaces.
struct ReplacedFolders {
  bool plugins = false;
  bool templates_and_styles = false;
};

// Step 2 for the whole version: its preference files first (the private one says where
// Templates and Styles are), then its three folders, those the run replaces and those it
// leaves alone. Answers where Templates and Styles are, counting one an earlier run left
// moved away.
Result<EnvFolders> recover_version(const SuFolders &folders, ReplacedFolders replaces, bool repair,
                                   const CompletionMark &mark, std::vector<RestoreNote> &notes) {
  if (Status recovered =
          recover_interrupted_runs(preference_files(folders), {}, repair, mark.run, notes);
      !recovered) {
    return recovered.failure();
  }
  const EnvFolders env = locate_env_folders(folders, has_replacement_record);
  std::vector<fs::path> replaced;
  std::vector<fs::path> left_alone;
  (replaces.plugins ? replaced : left_alone).push_back(*folders.roaming / format::plugins_folder);
  for (const fs::path &folder : {env.templates, env.styles}) {
    (replaces.templates_and_styles ? replaced : left_alone).push_back(folder);
  }
  if (Status recovered = recover_interrupted_runs(replaced, left_alone, repair, mark.run, notes);
      !recovered) {
    return recovered.failure();
  }
  if (repair) {
    mark.settled();
  }
  return env;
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

// The old folders are only renamed and the old preference files copied, so they hold their
// space until the end: each volume must have room for the whole new content written onto it,
// every file and folder counted whole blocks.
Status check_free_space(const std::vector<FolderJob> &jobs,
                        const std::vector<fs::path> &preference_files) {
  struct VolumeNeed {
    std::uint64_t volume = 0;
    std::uint64_t available = 0;
    std::uint64_t needed = 0;
    std::string folders;
  };
  std::vector<VolumeNeed> volumes;
  // Sizes a hostile archive claims may add up past the counter's range.
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  auto add = [](std::uint64_t a, std::uint64_t b) { return b > most - a ? most : a + b; };
  auto times = [](std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > most / b ? most : a * b;
  };
  auto need = [&](const fs::path &target, std::uint64_t bytes, std::uint64_t entries, bool named) {
    // The new content is made in the target's parent, which may not exist yet either.
    fs::path existing = target.parent_path();
    while (!platform::path_exists(existing) && existing.has_relative_path()) {
      existing = existing.parent_path();
    }
    std::error_code ec;
    std::optional<platform::VolumeSpace> space = platform::volume_space(existing, ec);
    if (!space) {
      return; // unknown: the writes themselves will tell
    }
    auto it = std::find_if(volumes.begin(), volumes.end(),
                           [&](const VolumeNeed &v) { return v.volume == space->volume; });
    if (it == volumes.end()) {
      volumes.push_back(VolumeNeed{space->volume, space->available, 0, {}});
      it = std::prev(volumes.end());
    }
    it->needed = add(it->needed, add(bytes, times(entries, space->block_size)));
    if (named || it->folders.empty()) {
      it->folders += (it->folders.empty() ? "" : "、") + platform::path_text(target);
    }
  };
  for (const FolderJob &job : jobs) {
    need(job.target, job.content.bytes, job.content.entries, true);
  }
  for (const fs::path &file : preference_files) {
    // Its copy kept aside, and the new file beside it before the rename.
    const std::uint64_t size = platform::file_size_or_zero(file);
    need(file, add(size, size), 2, false);
  }
  for (const VolumeNeed &volume : volumes) {
    if (volume.needed > volume.available) {
      return fail(
          Message{"磁盘空间不足: 还原需要 {} MB，{} 所在磁盘只有 {} MB 可用，未做任何更改",
                  "not enough disk space: the restore needs {} MB, and the disk of {} has {} MB "
                  "free; nothing was changed"},
          {megabytes(volume.needed, true), volume.folders, megabytes(volume.available, false)});
    }
  }
  return {};
}

// Step 1: what the archive holds and how the run will use it; nothing on disk changes.
ArchivePlan read_archive_plan(ZipArchive &archive, const RestoreRequest &request) {
  ArchivePlan plan;
  std::optional<format::FormatRecord> record =
      format::find_format_record(archive, format::ProbeOrder::MetadataFirst);
  plan.legacy = record && record->engine == format::Engine::Legacy;
  if (plan.legacy) {
    return plan;
  }
  if (record) {
    consult_manifest(record->record, request, plan);
  }
  plan.shared_extract = read_extract(archive, format::shared_prefs_entry);
  plan.private_extract = read_extract(archive, format::private_prefs_entry);
  std::vector<std::string_view> tops;
  if (plan.restore_plugins) {
    tops.push_back(format::plugins_folder);
  }
  if (plan.restore_env) {
    tops.insert(tops.end(), {format::templates_folder, format::styles_folder});
  }
  for (std::string_view top : tops) {
    const std::string prefix = std::string(top) + "/";
    ArchivePlan::FolderContent &content = plan.folder_contents[top];
    content.bytes = size_below(archive, prefix);
    for_each_entry_below(archive, prefix,
                         [&](std::uint64_t, std::string_view, bool) { ++content.entries; });
  }
  return plan;
}

std::vector<FolderJob> folder_jobs(ArchivePlan &plan, const fs::path &roaming,
                                   const EnvFolders &env) {
  std::vector<FolderJob> jobs;
  if (plan.restore_plugins) {
    jobs.push_back({roaming / format::plugins_folder, format::plugins_folder,
                    plan.folder_contents[format::plugins_folder]});
  }
  if (plan.restore_env) {
    jobs.push_back(
        {env.templates, format::templates_folder, plan.folder_contents[format::templates_folder]});
    jobs.push_back(
        {env.styles, format::styles_folder, plan.folder_contents[format::styles_folder]});
  }
  return jobs;
}

// Step 3: whatever would stop the run half way stops it before the first change.
Status check_before_changes(const std::vector<FolderJob> &jobs,
                            const std::vector<fs::path> &preference_files) {
  for (const FolderJob &job : jobs) {
    if (Status clear = unexplained_set_aside(ReplacementPaths(job.target)); !clear) {
      return clear;
    }
  }
  for (const fs::path &file : preference_files) {
    if (Status clear = unexplained_set_aside(ReplacementPaths(file)); !clear) {
      return clear;
    }
  }
  return check_free_space(jobs, preference_files);
}

// The version's two preference files, loaded before any folder is touched, so that a damaged
// one stops the run while everything is still as it was, and written back last.
struct PreferenceFiles {
  fs::path private_file;
  fs::path shared_file;
  PreferenceTarget private_target;
  PreferenceTarget shared_target;

  // Unrepaired (a plan), each file is read where the repair would leave its content: an
  // earlier run cut short may have left its copy aside as the one that counts.
  Status load(bool repaired, std::string_view completed_run) {
    for (const File &one : each()) {
      fs::path source = one.path;
      if (!repaired) {
        Result<std::optional<fs::path>> after = folder_after_recovery(one.path, completed_run);
        if (!after) {
          return after.failure();
        }
        // No file is left: its set-aside name is then as missing as it.
        source = after->value_or(ReplacementPaths(one.path).set_aside);
      }
      if (Status loaded = load_preference_target(source, one.texts, one.target); !loaded) {
        return loaded;
      }
    }
    return {};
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

  // Each changed file is copied aside in `run` before it is written, so that a failure
  // anywhere later brings it back with the folders.
  Status save(RunReplacements &run) {
    for (const File &one : each()) {
      if (!one.target.changed) {
        continue;
      }
      if (Status kept = run.copy_aside_file(one.path); !kept) {
        return kept;
      }
      if (Status saved = save_preference_target(one.path, one.target, one.texts); !saved) {
        return saved;
      }
    }
    return {};
  }

  std::vector<fs::path> files() const { return {private_file, shared_file}; }

private:
  struct File {
    const fs::path &path;
    PreferenceTarget &target;
    const failure_texts::PreferenceFile &texts;
  };
  std::array<File, 2> each() {
    return {{{private_file, private_target, failure_texts::private_prefs},
             {shared_file, shared_target, failure_texts::shared_prefs}}};
  }
};

// Everything a run works out before its first change to the folders.
struct PreparedRun {
  SuFolders folders;
  fs::path archive_path;
  // The one open archive the whole run reads: a file put in its place meanwhile is not read.
  std::optional<ZipArchive> archive;
  ArchivePlan plan;
  PreferenceFiles preferences;
  EnvFolders env;
  std::vector<FolderJob> jobs;
  // About folders the run leaves alone, for the answer.
  std::vector<RestoreNote> notes;
};

// Steps 1 to 3, repairing what an earlier run cut short only when `repair` is set. For an
// archive of the older format, the jobs and the preferences are not filled in.
Result<PreparedRun> prepare_run(const RestoreRequest &request, bool repair) {
  PreparedRun run;
  Result<SuFolders> folders = locate_named_su_folders(request.su_version);
  if (!folders) {
    return folders.failure();
  }
  run.folders = std::move(*folders);
  if (!run.folders.local) {
    return fail(kNoLocalFolder);
  }
  if (!is_installed_su_version(run.folders)) {
    return require_installed_su_version(request.su_version).failure();
  }
  run.archive_path = platform::path_from_utf8(request.file_path);

  Result<ZipArchive> archive = open_archive(run.archive_path, failure_texts::planning);
  if (!archive) {
    return archive.failure();
  }
  run.archive.emplace(std::move(*archive));
  run.plan = read_archive_plan(*run.archive, request);

  const std::vector<fs::path> files = preference_files(run.folders);
  run.preferences.private_file = files[0];
  run.preferences.shared_file = files[1];
  const CompletionMark mark(request.su_version);
  const bool legacy_plugins = run.plan.legacy && request.restore_plugins;
  Result<EnvFolders> env = recover_version(
      run.folders, {run.plan.restore_plugins || legacy_plugins, run.plan.restore_env}, repair, mark,
      run.notes);
  if (!env) {
    return env.failure();
  }
  run.env = *env;
  const fs::path plugins = *run.folders.roaming / format::plugins_folder;
  if (run.plan.legacy) {
    if (legacy_plugins) {
      const fs::path manager = plugins / platform::path_from_utf8(legacy_manager_folder);
      const WrittenFolder written[] = {
          {format::plugins_folder, plugins},
          {format::legacy_manager_data_folder,
           entry_destination(manager, format::legacy_manager_data_folder)}};
      if (Status names = check_entry_names_writable(*run.archive, written); !names) {
        return names.failure();
      }
    }
    return run;
  }

  if (Status loaded = run.preferences.load(repair, mark.run); !loaded) {
    return loaded.failure();
  }
  run.jobs = folder_jobs(run.plan, *run.folders.roaming, run.env);
  // A name the system refuses would otherwise stop the run half way through a folder.
  std::vector<WrittenFolder> written;
  for (const FolderJob &job : run.jobs) {
    written.push_back({job.top, job.target});
  }
  if (Status names = check_entry_names_writable(*run.archive, written); !names) {
    return names.failure();
  }
  if (Status clear = check_before_changes(run.jobs, run.preferences.files()); !clear) {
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

Status repair_su_version(std::string_view version) {
  Result<platform::FileLock> lock = lock_su_version(version);
  if (!lock) {
    return lock.failure();
  }
  const SuFolders folders = locate_su_folders(version);
  if (!folders.roaming || !folders.local) {
    return {}; // nothing there to repair; the backup says what is missing
  }
  const CompletionMark mark(version);
  std::vector<RestoreNote> notes;
  // Folders left moved away are brought back here; a failure to do so is one for the backup.
  Result<EnvFolders> env = recover_version(folders, {}, true, mark, notes);
  if (!env) {
    return env.failure();
  }
  const fs::path folder_targets[] = {*folders.roaming / format::plugins_folder, env->templates,
                                     env->styles};
  for (const fs::path &target : folder_targets) {
    Result<std::optional<ReplacementStage>> stage = recorded_stage(target);
    if (stage && *stage == ReplacementStage::Replacing) {
      // The folder's own failure says why, when the repair came across one.
      for (const RestoreNote &note : notes) {
        if (note.kind == RestoreNote::Kind::Problem) {
          return fail(note.problem);
        }
      }
      return fail(
          Message{"修复上次中断的还原失败", "repairing a restore cut short earlier failed"});
    }
  }
  return {};
}

Result<BackupOutcome> back_up_su_version(const BackupRequest &request) {
  if (Status repaired = repair_su_version(request.su_version); !repaired) {
    return repaired.failure();
  }
  return create_backup(request);
}

Status check_safety_backup_location(const RestoreRequest &request, const fs::path &safety_backup) {
  Result<RestorePlan> plan = plan_restore(request);
  if (!plan) {
    return plan.failure();
  }
  std::vector<fs::path> replaced;
  for (const RestorePlan::Folder &folder : plan->folders_to_replace) {
    replaced.push_back(folder.target);
  }
  if (plan->legacy && request.restore_plugins) {
    replaced.push_back(*plan->folders.roaming / format::plugins_folder);
  }
  for (const fs::path &folder : replaced) {
    if (platform::path_is_within(safety_backup, folder) ||
        platform::path_is_within(safety_backup, set_aside_path(folder))) {
      return fail(
          Message{"安全备份不能保存在还原时会被替换的文件夹 {} "
                  "中，否则会随旧文件夹一起被删除。请另选位置，未做任何更改",
                  "the safety backup cannot go in {}, a folder the restore replaces: it would "
                  "be deleted with the old folder. Choose another place; nothing was changed"},
          {platform::path_text(folder)});
    }
  }
  return {};
}

Result<RestoreOutcome> execute_restore(const RestoreRequest &request,
                                       const ProgressCallback &progress) {
  // Held until the run has finished, whichever way it ends; a name that is no version is
  // refused here.
  Result<platform::FileLock> lock = lock_su_version(request.su_version);
  if (!lock) {
    return lock.failure();
  }
  Result<PreparedRun> prepared = prepare_run(request, true);
  if (!prepared) {
    return prepared.failure();
  }
  ZipArchive &archive = *prepared->archive;
  if (prepared->plan.legacy) {
    if (Status deployed = deploy_legacy_archive(request, prepared->folders, archive); !deployed) {
      return deployed.failure();
    }
    RestoreOutcome outcome;
    outcome.older_format = true;
    return outcome;
  }
  const std::vector<FolderJob> &jobs = prepared->jobs;
  PreferenceFiles &preferences = prepared->preferences;

  // Step 4: each folder in turn, every old one kept aside until the whole run is written
  // (deploy.h); any failure brings back all of them, and the preference files too.
  ProgressMeter meter(progress);
  std::uint64_t total = 0;
  for (const FolderJob &job : jobs) {
    total = job.content.bytes > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + job.content.bytes;
  }
  meter.set_total(total);
  RunReplacements run(su_version_completion_mark_path(request.su_version));
  for (const FolderJob &job : jobs) {
    meter.begin_part(job.top == format::plugins_folder ? progress_part::plugins
                                                       : progress_part::env);
    if (Status begun = run.set_aside_folder(job.target); !begun) {
      return run.fail_and_roll_back(begun.failure());
    }
    if (Status written = write_folder_from_archive(archive, job.target, job.top, &meter);
        !written) {
      return run.fail_and_roll_back(written.failure());
    }
  }

  // Step 5: the preference files, merged in memory and each written whole.
  if (request.restore_shortcuts) {
    meter.begin_part(progress_part::shortcuts);
  }
  preferences.merge(request, prepared->plan, prepared->env);
  if (Status saved = preferences.save(run); !saved) {
    return run.fail_and_roll_back(saved.failure());
  }

  // Step 6: all written; the old copies go.
  Result<std::vector<ReplacementPaths>> leftovers = run.complete();
  if (!leftovers) {
    return leftovers.failure();
  }
  meter.finish();
  RestoreOutcome outcome;
  for (const ReplacementPaths &left : *leftovers) {
    outcome.notes.push_back(old_copy_left(left.target, left.set_aside));
  }
  outcome.notes.insert(outcome.notes.end(), prepared->notes.begin(), prepared->notes.end());
  return outcome;
}

} // namespace tarn
