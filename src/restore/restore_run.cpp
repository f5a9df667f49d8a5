#include "restore/restore_run.h"

#include "environment/sketchup_process.h"
#include "environment/versions.h"
#include "platform/fs.h"
#include "restore/stage_reporter.h"
#include "restore/verify.h"

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr Message kSafetyOverArchive{"安全备份不能覆盖要恢复的备份文件，请另选位置",
                                     "the safety backup cannot replace the archive being "
                                     "restored; choose another file"};
constexpr std::string_view kSafetyDescription = "执行恢复操作前自动生成的安全备份";

// Whether SketchUp is closed: looks, and when allowed ends it. Answers the outcome to stop
// with, or nothing when the run may go on; how SketchUp was ended is added to `ended`.
Result<std::optional<RestoreRunOutcome>> make_sure_sketchup_closed(const RestoreRunRequest &request,
                                                                   StageReporter &stages,
                                                                   EndSketchUpOutcome &ended) {
  stages.begin(restore_stage::checking_sketchup);
  Result<bool> running = is_sketchup_running();
  if (!running) {
    return fail(restore_stage_failure::checking_sketchup, {running.failure()});
  }
  if (!*running) {
    return std::optional<RestoreRunOutcome>();
  }
  RestoreRunOutcome stopped;
  stopped.sketchup_running = true;
  if (!request.end_sketchup) {
    return std::optional<RestoreRunOutcome>(std::move(stopped));
  }
  stages.begin(restore_stage::ending_sketchup);
  stopped.end_attempted = true;
  Result<EndSketchUpOutcome> ending = end_sketchup(request.ending);
  if (!ending) {
    stopped.end_failure = ending.error();
    stopped.ended = ended;
    return std::optional<RestoreRunOutcome>(std::move(stopped));
  }
  ended += *ending;
  stopped.ended = ended;
  // One started while the others were ended runs as well.
  running = is_sketchup_running();
  if (!running) {
    return fail(restore_stage_failure::checking_sketchup, {running.failure()});
  }
  if (*running) {
    return std::optional<RestoreRunOutcome>(std::move(stopped));
  }
  return std::optional<RestoreRunOutcome>();
}

// The archive read whole; fails with its first problem when it is damaged.
Status verify_archive(const RestoreRunRequest &request, StageReporter &stages) {
  Result<ArchiveCheck> check =
      verify_backup(request.restore.file_path, stages.begin(restore_stage::verifying));
  if (!check) {
    return check.failure();
  }
  if (check->problems.empty()) {
    return {};
  }
  const ArchiveProblem &first = check->problems.front();
  return fail(restore_stage_failure::damaged_archive,
              {first.entry, first.reason, std::to_string(check->problems.size())});
}

Result<BackupOutcome> make_safety_backup(const RestoreRunRequest &request, const fs::path &path,
                                         StageReporter &stages) {
  const ProgressCallback progress = stages.begin(restore_stage::safety_backup);
  // Written over the archive, the safety backup would leave nothing to restore from.
  const auto archive_identity =
      platform::file_identity(platform::path_from_utf8(request.restore.file_path));
  if (archive_identity && archive_identity == platform::file_identity(path)) {
    return fail(kSafetyOverArchive);
  }
  // Inside a folder the restore replaces, it would be deleted with that folder.
  if (Status usable = check_safety_backup_location(request.restore, path); !usable) {
    return usable.failure();
  }
  BackupRequest backup;
  backup.su_version = request.restore.su_version;
  backup.backup_plugins = request.restore.restore_plugins;
  backup.backup_shortcuts = request.restore.restore_shortcuts;
  backup.backup_env = request.restore.restore_env;
  backup.description = std::string(kSafetyDescription);
  backup.output_path = platform::path_text(path);
  backup.creator_version = request.creator_version;
  // A safety copy must be quick and exact; it is never compressed.
  backup.use_compression = false;
  backup.progress = progress;
  return back_up_su_version(backup);
}

} // namespace

Result<RestoreRunOutcome> run_restore_workflow(const RestoreRunRequest &request,
                                               const ProgressCallback &progress) {
  StageReporter stages(progress);
  // A version that cannot be restored onto is refused before the archive is read.
  if (Status installed = require_installed_su_version(request.restore.su_version); !installed) {
    return installed.failure();
  }
  if (request.verify_archive) {
    if (Status sound = verify_archive(request, stages); !sound) {
      return sound.failure();
    }
  }
  // Looked at before the safety backup, which would otherwise be made for nothing, and again
  // after it, since SketchUp may have been started meanwhile.
  EndSketchUpOutcome ended;
  Result<std::optional<RestoreRunOutcome>> stop = make_sure_sketchup_closed(request, stages, ended);
  if (!stop) {
    return stop.failure();
  }
  if (*stop) {
    return std::move(**stop);
  }
  std::optional<BackupOutcome> safety;
  if (request.safety_backup) {
    Result<BackupOutcome> made = make_safety_backup(request, *request.safety_backup, stages);
    if (!made) {
      return fail(restore_stage_failure::safety_backup, {made.failure()});
    }
    safety = std::move(*made);
    stop = make_sure_sketchup_closed(request, stages, ended);
    if (!stop) {
      return stop.failure();
    }
    if (*stop) {
      (*stop)->safety_backup = std::move(safety);
      return std::move(**stop);
    }
  }
  Result<RestoreOutcome> restored =
      execute_restore(request.restore, stages.begin(restore_stage::restoring));
  if (!restored) {
    return fail(restore_stage_failure::restoring, {restored.failure()});
  }
  RestoreRunOutcome outcome;
  outcome.ended = ended;
  if (safety) {
    RestoreRequest undo = request.restore;
    undo.file_path = platform::path_text(safety->path);
    outcome.undo = std::move(undo);
  }
  outcome.safety_backup = std::move(safety);
  outcome.restored = std::move(*restored);
  return outcome;
}

} // namespace tarn
