// The lock file on Windows: refused to a second handle in this process and to another process,
// let go when released, destroyed or when its process is ended.
#include "platform/file_lock.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include <windows.h>

namespace tarn::platform {
namespace {

constexpr const wchar_t *child_variable = L"TARN_LOCK_CHILD";
constexpr std::string_view outcome_mark = "lock outcome=";

// The other process of these tests: this same program, running only this test, with the lock
// file named in TARN_LOCK_CHILD. It tries for the lock, prints the outcome on a line of its own
// and, when it got the lock, keeps it until it is ended.
TEST(FileLockChild, TriesForTheLockItsParentNames) {
  const wchar_t *path = ::_wgetenv(child_variable);
  if (path == nullptr) {
    GTEST_SKIP() << "started by the other lock tests only";
  }
  LockAttempt attempt = try_lock_file(fs::path(path));
  std::printf("\n%s%d\n", outcome_mark.data(), static_cast<int>(attempt.outcome));
  std::fflush(stdout);
  if (attempt.outcome == LockOutcome::Locked) {
    ::Sleep(INFINITE);
  }
}

// Runs FileLockChild for a lock file, and ends it when asked or when this goes out of scope.
class LockingProcess {
public:
  explicit LockingProcess(const fs::path &path) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    if (!::CreatePipe(&output_read, &output_write, &inheritable, 0)) {
      ADD_FAILURE() << "CreatePipe: " << ::GetLastError();
      return;
    }
    ::SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH + 1] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_filter=FileLockChild.TriesForTheLockItsParentNames";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output_write;
    startup.hStdError = output_write;
    PROCESS_INFORMATION started{};
    ::SetEnvironmentVariableW(child_variable, path.c_str());
    const BOOL ok = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &started);
    const DWORD error = ::GetLastError();
    ::SetEnvironmentVariableW(child_variable, nullptr);
    ::CloseHandle(output_write);
    if (!ok) {
      ::CloseHandle(output_read);
      ADD_FAILURE() << "CreateProcessW: " << error;
      return;
    }
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
    // Until the outcome's line is complete, or the child ends without one.
    std::string output;
    char buffer[512];
    DWORD got = 0;
    for (;;) {
      const std::size_t mark = output.find(outcome_mark);
      if (mark != std::string::npos && output.find('\n', mark) != std::string::npos) {
        outcome_ = static_cast<LockOutcome>(std::stoi(output.substr(mark + outcome_mark.size())));
        break;
      }
      if (!::ReadFile(output_read, buffer, sizeof buffer, &got, nullptr) || got == 0) {
        ADD_FAILURE() << "the child ended without an outcome:\n" << output;
        break;
      }
      output.append(buffer, got);
    }
    ::CloseHandle(output_read);
  }
  ~LockingProcess() { end(); }
  LockingProcess(const LockingProcess &) = delete;
  LockingProcess &operator=(const LockingProcess &) = delete;

  std::optional<LockOutcome> outcome() const { return outcome_; }

  void end() {
    if (process_ != nullptr) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
      ::CloseHandle(process_);
      process_ = nullptr;
    }
  }

private:
  HANDLE process_ = nullptr;
  std::optional<LockOutcome> outcome_;
};

class WindowsFileLock : public ::testing::Test {
protected:
  test::TempDir dir;
  const fs::path path = dir / "SketchUp 2024.lock";
};

TEST_F(WindowsFileLock, ASecondHandleInThisProcessIsRefusedUntilTheFirstLetsGo) {
  {
    LockAttempt first = try_lock_file(path);
    ASSERT_EQ(first.outcome, LockOutcome::Locked) << first.error.message();
    EXPECT_NE(::GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    LockAttempt second = try_lock_file(path);
    EXPECT_EQ(second.outcome, LockOutcome::HeldByAnother) << second.error.message();
    EXPECT_FALSE(second.lock.is_locked());

    first.lock.unlock();
    LockAttempt third = try_lock_file(path);
    ASSERT_EQ(third.outcome, LockOutcome::Locked);
    EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::HeldByAnother);
  } // third is destroyed here
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::Locked);
}

TEST_F(WindowsFileLock, AnotherProcessIsRefusedWhileThisOneHoldsIt) {
  LockAttempt held = try_lock_file(path);
  ASSERT_EQ(held.outcome, LockOutcome::Locked);
  EXPECT_EQ(LockingProcess(path).outcome(), LockOutcome::HeldByAnother);
  held.lock.unlock();
  LockingProcess holder(path);
  EXPECT_EQ(holder.outcome(), LockOutcome::Locked);
}

TEST_F(WindowsFileLock, AnEndedHolderLeavesItFree) {
  LockingProcess holder(path);
  ASSERT_EQ(holder.outcome(), LockOutcome::Locked);
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::HeldByAnother);
  holder.end();
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::Locked);
}

TEST_F(WindowsFileLock, AFolderCannotBeTheLockFile) {
  ASSERT_TRUE(::CreateDirectoryW((dir / "folder").c_str(), nullptr));
  LockAttempt attempt = try_lock_file(dir / "folder");
  EXPECT_EQ(attempt.outcome, LockOutcome::Failed);
  EXPECT_TRUE(attempt.error);
  EXPECT_FALSE(attempt.lock.is_locked());
}

} // namespace
} // namespace tarn::platform
