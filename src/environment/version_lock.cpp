#include "environment/version_lock.h"

#include "environment/su_folders.h"
#include "platform/environment_vars.h"
#include "platform/fs.h"

namespace tarn {

namespace fs = std::filesystem;

std::optional<fs::path> program_local_folder() {
  std::optional<fs::path> local = platform::local_appdata_folder();
  if (!local) {
    return std::nullopt;
  }
  return *local / "tarn";
}

std::optional<fs::path> su_version_lock_path(std::string_view version) {
  std::optional<fs::path> local = program_local_folder();
  if (!local) {
    return std::nullopt;
  }
  return *local / "locks" / platform::path_from_utf8("SketchUp " + std::string(version) + ".lock");
}

std::optional<fs::path> su_version_completion_mark_path(std::string_view version) {
  std::optional<fs::path> lock = su_version_lock_path(version);
  if (!lock) {
    return std::nullopt;
  }
  return lock->replace_extension(".completing");
}

namespace {

constexpr Message kVersionBusy{"另一个 tarn 正在处理 SketchUp {}，请等它完成后再试",
                               "another tarn is working on SketchUp {}; try again once it is done"};
constexpr Message kCannotLock{"无法锁定 SketchUp {} 的锁文件 {}: {}，未做任何更改",
                              "cannot lock SketchUp {}'s lock file {}: {}; nothing was changed"};

} // namespace

Result<platform::FileLock> lock_su_version(std::string_view version) {
  if (Status named = check_su_version_name(version); !named) {
    return named.failure();
  }
  const std::optional<fs::path> lock_path = su_version_lock_path(version);
  if (!lock_path) {
    return fail(kNoLocalFolder);
  }
  const fs::path &path = *lock_path;
  std::error_code ec;
  if (!platform::is_folder(path.parent_path())) {
    platform::make_directories(path.parent_path(), ec);
  }
  platform::LockAttempt attempt = platform::try_lock_file(path);
  switch (attempt.outcome) {
  case platform::LockOutcome::Locked:
    return std::move(attempt.lock);
  case platform::LockOutcome::HeldByAnother:
    return fail(kVersionBusy, {version});
  case platform::LockOutcome::Failed:
    break;
  }
  return fail(kCannotLock,
              {version, platform::path_text(path), platform::error_text(attempt.error)});
}

} // namespace tarn
