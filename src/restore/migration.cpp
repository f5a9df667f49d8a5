#include "restore/migration.h"

#include "archive/backup_writer.h"
#include "environment/version_lock.h"
#include "environment/versions.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "restore/executor.h"
#include "restore/preview.h"
#include "restore/stage_reporter.h"

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr Message kReadingSource{"读取源版本失败，目标版本未做任何更改。\n\n错误: {}",
                                 "cannot read the source version; nothing was changed: {}"};
constexpr Message kNoPrivateFolder{"无法创建临时文件夹 {}: {}",
                                   "cannot make the folder {} for the private archive: {}"};

constexpr std::string_view kNamePrefix = "migration-";
constexpr std::string_view kArchiveSuffix = ".tarn";
constexpr std::string_view kLockSuffix = ".lock";

std::optional<fs::path> migrations_folder() {
  std::optional<fs::path> local = program_local_folder();
  return local ? std::optional(*local / "migrations") : std::nullopt;
}

std::optional<std::string> stem_of(const fs::path &file, std::string_view suffix) {
  const std::string name = platform::path_text(file.filename());
  if (!name.starts_with(kNamePrefix) || !name.ends_with(suffix) ||
      name.size() == kNamePrefix.size() + suffix.size()) {
    return std::nullopt;
  }
  return name.substr(0, name.size() - suffix.size());
}

fs::path sibling(const fs::path &folder, const std::string &stem, std::string_view suffix) {
  return folder / platform::path_from_utf8(stem + std::string(suffix));
}

// The private archive of one run, locked for as long as the run holds it: its lock file is
// made and locked before the archive exists, and deleted after it.
class PrivateArchive {
public:
  static Result<PrivateArchive> make() {
    const std::optional<fs::path> folder = migrations_folder();
    if (!folder) {
      return fail(kNoLocalFolder);
    }
    std::error_code ec;
    platform::make_directories(*folder, ec);
    if (ec) {
      return fail(kNoPrivateFolder, {platform::path_text(*folder), platform::error_text(ec)});
    }
    std::string stem;
    std::optional<platform::LockedNewFile> lock_file = platform::create_locked_file(
        [&] {
          stem = std::string(kNamePrefix) + platform::unique_name_part('-');
          return sibling(*folder, stem, kLockSuffix);
        },
        ec);
    if (!lock_file) {
      return fail(kNoPrivateFolder, {platform::path_text(*folder), platform::error_text(ec)});
    }
    return PrivateArchive(sibling(*folder, stem, kArchiveSuffix), std::move(lock_file->path),
                          std::move(lock_file->lock));
  }

  PrivateArchive(PrivateArchive &&other) noexcept
      : archive_(std::move(other.archive_)), lock_path_(std::move(other.lock_path_)),
        lock_(std::move(other.lock_)) {
    other.archive_.clear();
    other.lock_path_.clear();
  }
  PrivateArchive &operator=(PrivateArchive &&) = delete;
  ~PrivateArchive() {
    if (lock_path_.empty()) {
      return;
    }
    std::error_code ignored;
    platform::remove_tree(archive_, ignored);
    platform::remove_tree(lock_path_, ignored);
  }

  const fs::path &path() const { return archive_; }

private:
  PrivateArchive(fs::path archive, fs::path lock_path, platform::FileLock lock)
      : archive_(std::move(archive)), lock_path_(std::move(lock_path)), lock_(std::move(lock)) {}

  fs::path archive_;
  fs::path lock_path_;
  platform::FileLock lock_;
};

RestoreRequest restore_of(const MigrationRequest &request, const fs::path &archive) {
  RestoreRequest restore;
  restore.file_path = platform::path_text(archive);
  restore.su_version = request.to_version;
  restore.restore_plugins = request.migrate_plugins;
  restore.restore_shortcuts = request.migrate_shortcuts;
  restore.restore_env = request.migrate_env;
  return restore;
}

// The source's chosen parts, in a private archive: stored, since it is read once, at once.
Result<PrivateArchive> copy_source(const MigrationRequest &request,
                                   const ProgressCallback &progress) {
  remove_abandoned_migrations();
  Result<PrivateArchive> archive = PrivateArchive::make();
  if (!archive) {
    return fail(kReadingSource, {archive.failure()});
  }
  BackupRequest backup;
  backup.su_version = request.from_version;
  backup.backup_plugins = request.migrate_plugins;
  backup.backup_shortcuts = request.migrate_shortcuts;
  backup.backup_env = request.migrate_env;
  backup.output_path = platform::path_text(archive->path());
  backup.creator_version = request.creator_version;
  backup.use_compression = false;
  backup.progress = progress;
  backup.stop = request.stop;
  if (Result<BackupOutcome> made = back_up_su_version(backup); !made) {
    return fail(kReadingSource, {made.failure()});
  }
  return archive;
}

} // namespace

Status check_migration(const MigrationRequest &request) {
  for (const std::string *version : {&request.from_version, &request.to_version}) {
    if (Status installed = require_installed_su_version(*version); !installed) {
      return installed;
    }
  }
  if (request.from_version == request.to_version) {
    return fail(kSameVersion, {request.to_version});
  }
  if (!request.migrate_plugins && !request.migrate_shortcuts && !request.migrate_env) {
    return fail(kNothingToMigrate);
  }
  return {};
}

void remove_abandoned_migrations() {
  const std::optional<fs::path> folder = migrations_folder();
  if (!folder) {
    return;
  }
  std::error_code ec;
  const std::vector<platform::DirEntry> entries = platform::list_directory(*folder, ec);
  for (const platform::DirEntry &entry : entries) {
    if (entry.is_symlink || entry.is_directory) {
      continue;
    }
    std::error_code ignored;
    if (std::optional<std::string> stem = stem_of(entry.path, kLockSuffix)) {
      platform::LockAttempt abandoned =
          platform::try_lock_file(entry.path, platform::LockedFile::Written);
      if (abandoned.outcome == platform::LockOutcome::Locked) {
        platform::remove_tree(sibling(*folder, *stem, kArchiveSuffix), ignored);
        platform::remove_tree(entry.path, ignored);
      }
    } else if (std::optional<std::string> orphan = stem_of(entry.path, kArchiveSuffix)) {
      // Its lock is made before it and deleted after it: without one, nobody holds it.
      if (!platform::path_exists(sibling(*folder, *orphan, kLockSuffix))) {
        platform::remove_tree(entry.path, ignored);
      }
    }
  }
}

Result<RestoreRunOutcome> run_migration(const MigrationRequest &request,
                                        const ProgressCallback &progress) {
  if (Status allowed = check_migration(request); !allowed) {
    return allowed.failure();
  }
  StageReporter stages(progress);
  Result<PrivateArchive> archive =
      copy_source(request, stages.begin(migration_stage::reading_source));
  if (!archive) {
    return archive.failure();
  }
  RestoreRunRequest run;
  run.restore = restore_of(request, archive->path());
  run.verify_archive = true;
  run.safety_backup = request.safety_backup;
  run.end_sketchup = request.end_sketchup;
  run.ending = request.ending;
  run.creator_version = request.creator_version;
  return run_restore_workflow(run, progress);
}

Result<nlohmann::json> preview_migration(const MigrationRequest &request) {
  if (Status allowed = check_migration(request); !allowed) {
    return allowed.failure();
  }
  Result<PrivateArchive> archive = copy_source(request, {});
  if (!archive) {
    return archive.failure();
  }
  return preview_restore(restore_of(request, archive->path()));
}

} // namespace tarn
