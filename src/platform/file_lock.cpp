#include "platform/file_lock.h"

namespace tarn::platform {

void FileLock::unlock() {
  if (file_.is_open()) {
    detail::unlock_and_close(file_);
  }
}

LockAttempt try_lock_file(const fs::path &path, LockedFile file) {
  LockAttempt attempt;
  if (fault_injected(FsOp::OpenWrite, path, attempt.error)) {
    return attempt;
  }
  return detail::system_try_lock_file(path, file);
}

std::optional<LockedNewFile> create_locked_file(const std::function<fs::path()> &fresh_path,
                                                std::error_code &ec) {
  for (int attempt = 0;; ++attempt) {
    fs::path path = fresh_path();
    OutputFile file = OutputFile::create(path, true, ec);
    if (!ec) {
      LockAttempt locked = try_lock_file(path, LockedFile::Written);
      const bool taken = locked.outcome == LockOutcome::HeldByAnother ||
                         locked.error == std::errc::no_such_file_or_directory;
      if (!taken) {
        return LockedNewFile{std::move(path), std::move(file), std::move(locked.lock)};
      }
      ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec != std::errc::file_exists || attempt == 3) {
      return std::nullopt;
    }
  }
}

} // namespace tarn::platform
