// A lock file that keeps two runs from working on the same thing at once, held for a whole run.
// The system releases it when its owner closes it or its process ends in any way, so a run that
// was killed never leaves it taken; the file itself stays behind and is harmless.
#pragma once

#include "platform/fs.h"

#include <functional>
#include <optional>
#include <system_error>
#include <utility>

namespace tarn::platform {

// An exclusive lock on a file, held until this object is destroyed or unlock() is called.
// Move-only. Programs this process starts do not inherit it.
class FileLock {
public:
  FileLock() = default;
  FileLock(FileLock &&other) noexcept = default;
  FileLock &operator=(FileLock &&other) noexcept {
    if (this != &other) {
      unlock();
      file_ = std::move(other.file_);
    }
    return *this;
  }
  FileLock(const FileLock &) = delete;
  FileLock &operator=(const FileLock &) = delete;
  ~FileLock() { unlock(); }

  bool is_locked() const { return file_.is_open(); }
  // Releases the lock now; the file stays.
  void unlock();

private:
  friend struct LockAttempt;
  explicit FileLock(SystemFile file) : file_(std::move(file)) {}
  SystemFile file_;
};

enum class LockOutcome {
  Locked,        // this process holds the lock now
  HeldByAnother, // another open of the file holds it: another run, in this or another process
  Failed,        // the file could not be opened or locked; the error says why
};

struct LockAttempt {
  LockOutcome outcome = LockOutcome::Failed;
  FileLock lock;         // holds the lock when the outcome is Locked, nothing otherwise
  std::error_code error; // set when the outcome is Failed

  // For the systems' back ends: the lock they took on the open file.
  static LockAttempt locked(SystemFile file) {
    return {LockOutcome::Locked, FileLock(std::move(file)), {}};
  }
};

// What a locked file is.
enum class LockedFile {
  // A file kept for its lock alone (a version's lock file): made when it is missing, and never
  // deleted or renamed while its lock is held, so that every run locks the same file.
  LockOnly,
  // A file its holder writes through another open of it (a partial archive), the lock telling
  // that someone still does: it must exist, and its holder may rename or delete it while
  // holding the lock. Windows locks byte ranges and refuses other opens' reads and writes in
  // them, even this process's own, so every lock of this program covers a byte past any data.
  Written,
};

// Opens the file at path (a LockOnly file is created when it is missing; its folder must exist
// already) and takes an exclusive lock on it without waiting. Fault hook: FsOp::OpenWrite.
LockAttempt try_lock_file(const fs::path &path, LockedFile file = LockedFile::LockOnly);

// A new file, open for writing and locked as LockedFile::Written, so that whoever clears away
// abandoned files of its kind can tell that it is in use.
struct LockedNewFile {
  fs::path path;
  OutputFile file;
  FileLock lock;
};

// Creates a file at a fresh path (`fresh_path` is asked anew for each try) and locks it. Another
// run may take a file it finds unlocked for abandoned in the moment between the two, and remove
// it: a new name is then taken, up to four in all. Where the system cannot lock the file at all,
// it is answered unlocked, and nobody else can lock it to remove it either. Nothing, with `ec`
// set, when no file could be made.
std::optional<LockedNewFile> create_locked_file(const std::function<fs::path()> &fresh_path,
                                                std::error_code &ec);

namespace detail {
// The system's half of try_lock_file, once the fault hook has let it through.
LockAttempt system_try_lock_file(const fs::path &path, LockedFile file);
// Releases the lock the open file holds and closes it.
void unlock_and_close(SystemFile &file);
} // namespace detail

} // namespace tarn::platform
