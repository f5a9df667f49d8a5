// The lock file that keeps two runs apart: refused to a second open in this process and in
// another, let go when its owner releases it, is destroyed or dies, and never handed on to the
// programs its owner starts.
#include "platform/file_lock.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn::platform {

// For the outcome's name in a failed expectation.
void PrintTo(LockOutcome outcome, std::ostream *out) {
  constexpr const char *names[] = {"Locked", "HeldByAnother", "Failed"};
  *out << names[static_cast<int>(outcome)];
}

namespace {

// A process of its own (forked, so that it knows the path) that tries for the lock and reports
// the outcome; it then ends, or with `keep` holds what it took until it is killed.
class LockingProcess {
public:
  LockingProcess(const fs::path &path, bool keep) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << errno;
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      LockAttempt attempt = try_lock_file(path);
      const char outcome = static_cast<char>(attempt.outcome);
      if (::write(report[1], &outcome, 1) != 1 || !keep) {
        ::_exit(0);
      }
      for (;;) {
        ::pause();
      }
    }
    ::close(report[1]);
    char outcome = 0;
    if (pid_ > 0 && ::read(report[0], &outcome, 1) == 1) {
      outcome_ = static_cast<LockOutcome>(outcome);
    }
    ::close(report[0]);
  }
  ~LockingProcess() { kill_and_wait(); }
  LockingProcess(const LockingProcess &) = delete;
  LockingProcess &operator=(const LockingProcess &) = delete;

  std::optional<LockOutcome> outcome() const { return outcome_; }

  void kill_and_wait() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

private:
  pid_t pid_ = -1;
  std::optional<LockOutcome> outcome_;
};

class FileLockTest : public ::testing::Test {
protected:
  test::TempDir dir;
  const fs::path path = dir / "SketchUp 2024.lock";
};

TEST_F(FileLockTest, ASecondOpenInThisProcessIsRefusedUntilTheFirstLetsGo) {
  {
    LockAttempt first = try_lock_file(path);
    ASSERT_EQ(first.outcome, LockOutcome::Locked) << first.error.message();
    EXPECT_TRUE(first.lock.is_locked());
    EXPECT_TRUE(fs::is_regular_file(path));

    LockAttempt second = try_lock_file(path);
    EXPECT_EQ(second.outcome, LockOutcome::HeldByAnother);
    EXPECT_FALSE(second.lock.is_locked());
    EXPECT_FALSE(second.error);

    first.lock.unlock();
    EXPECT_FALSE(first.lock.is_locked());
    LockAttempt third = try_lock_file(path);
    ASSERT_EQ(third.outcome, LockOutcome::Locked);
    EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::HeldByAnother);
  } // third is destroyed here
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::Locked);
  EXPECT_TRUE(fs::is_regular_file(path)); // the file stays; only the lock goes
}

TEST_F(FileLockTest, MovingHandsTheLockOverAndAssigningReleasesWhatWasHeld) {
  const fs::path other_path = dir / "SketchUp 2025.lock";
  LockAttempt attempt = try_lock_file(path);
  ASSERT_EQ(attempt.outcome, LockOutcome::Locked);
  FileLock moved = std::move(attempt.lock);
  EXPECT_FALSE(attempt.lock.is_locked());
  EXPECT_TRUE(moved.is_locked());
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::HeldByAnother);

  LockAttempt other = try_lock_file(other_path);
  ASSERT_EQ(other.outcome, LockOutcome::Locked);
  other.lock = std::move(moved);
  EXPECT_EQ(try_lock_file(other_path).outcome, LockOutcome::Locked);
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::HeldByAnother);
}

TEST_F(FileLockTest, AnotherProcessIsRefusedWhileThisOneHoldsIt) {
  LockAttempt held = try_lock_file(path);
  ASSERT_EQ(held.outcome, LockOutcome::Locked);
  EXPECT_EQ(LockingProcess(path, false).outcome(), LockOutcome::HeldByAnother);
  held.lock.unlock();
  EXPECT_EQ(LockingProcess(path, false).outcome(), LockOutcome::Locked);
}

TEST_F(FileLockTest, AKilledHolderLeavesItFree) {
  LockingProcess holder(path, true);
  ASSERT_EQ(holder.outcome(), LockOutcome::Locked);
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::HeldByAnother);
  holder.kill_and_wait();
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::Locked);
}

TEST_F(FileLockTest, AProgramStartedWhileItIsHeldDoesNotKeepIt) {
  LockAttempt held = try_lock_file(path);
  ASSERT_EQ(held.outcome, LockOutcome::Locked);
  // A program that outlives the lock's release; the pipe closes when it has been started, by
  // which time anything it inherited it has.
  int started[2];
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    ::close(started[0]);
    ::execlp("sleep", "sleep", "infinity", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(started[1]);
  char ignored = 0;
  EXPECT_EQ(::read(started[0], &ignored, 1), 0);
  ::close(started[0]);

  held.lock.unlock();
  EXPECT_EQ(try_lock_file(path).outcome, LockOutcome::Locked);
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
}

TEST_F(FileLockTest, WhatCannotBeOpenedFailsWithTheReasonAndCreatesNothing) {
  fs::create_directory(dir / "a folder");
  struct Case {
    const char *label;
    fs::path path;
    std::error_code hook_error; // failed through the fault hook when set
    std::errc expected;
  };
  const Case cases[] = {
      {"a folder", dir / "a folder", {}, std::errc::is_a_directory},
      {"missing folder", dir / "missing" / "2024.lock", {}, std::errc::no_such_file_or_directory},
      {"fault hook", path, std::make_error_code(std::errc::permission_denied),
       std::errc::permission_denied},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ScopedFaultHook hook([&](FsOp op, const fs::path &at) -> std::optional<std::error_code> {
      if (c.hook_error && op == FsOp::OpenWrite && at == c.path) {
        return c.hook_error;
      }
      return std::nullopt;
    });
    LockAttempt attempt = try_lock_file(c.path);
    EXPECT_EQ(attempt.outcome, LockOutcome::Failed);
    EXPECT_EQ(attempt.error, c.expected) << attempt.error.message();
    EXPECT_FALSE(attempt.lock.is_locked());
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_FALSE(fs::exists(path));
}

} // namespace
} // namespace tarn::platform
