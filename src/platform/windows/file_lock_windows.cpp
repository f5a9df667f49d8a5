#include "platform/file_lock.h"
#include "platform/windows/win32_util.h"

namespace tarn::platform::detail {

namespace {

// The whole of any file: a lock may reach past the file's end.
constexpr DWORD whole_low = MAXDWORD;
constexpr DWORD whole_high = MAXDWORD;

} // namespace

LockAttempt system_try_lock_file(const fs::path &path) {
  LockAttempt attempt;
  // Others may open the file to try for the lock themselves, but not delete it while it is held:
  // a run that then made a new file of that name would lock that one instead. The handle is not
  // inherited by the programs this process starts.
  UniqueHandle file(::CreateFileW(win32::long_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.is_open()) {
    attempt.error = win32::last_error();
    return attempt;
  }
  OVERLAPPED from_start{};
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, whole_low,
                    whole_high, &from_start)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION) {
      attempt.outcome = LockOutcome::HeldByAnother;
    } else {
      attempt.error = win32::error(code);
    }
    return attempt;
  }
  return LockAttempt::locked(std::move(file));
}

// Closing the handle alone would release the lock some time later, when the system gets to it;
// unlocking first frees it at once for the next run.
void unlock_and_close(SystemFile &file) {
  OVERLAPPED from_start{};
  ::UnlockFileEx(file.get(), 0, whole_low, whole_high, &from_start);
  file.reset();
}

} // namespace tarn::platform::detail
