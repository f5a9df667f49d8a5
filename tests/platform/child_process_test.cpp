// Starting programs without a shell, and the private temporary folder.
#include "platform/child_process.h"
#include "platform/temp_folder.h"
#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarn::platform {
namespace {

using test::PrintTo;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(ChildProcess, PassesArgumentsAsTheyStandWithoutAShell) {
  ChildOutcome outcome = run_child_process(
      "printf", {"[%s]\\n", "two words", "$(echo no)", "*", "'q'", ""}, ChildOutput::Capture);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.failure;
  EXPECT_EQ(outcome.captured_stdout, "[two words]\n[$(echo no)]\n[*]\n['q']\n[]\n");
}

TEST(ChildProcess, AnswersTheExitStatusAndKeepsStdoutAndStderrApart) {
  ChildOutcome outcome =
      run_child_process("sh", {"-c", "echo out; echo err >&2; exit 7"}, ChildOutput::Capture);
  EXPECT_EQ(outcome.exit_code, 7);
  EXPECT_EQ(outcome.captured_stdout, "out\n");
  EXPECT_EQ(outcome.captured_stderr, "err\n");
}

TEST(ChildProcess, ReadsNothingFromStdin) {
  ChildOutcome outcome = run_child_process("cat", {}, ChildOutput::Capture);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.captured_stdout, IsEmpty());
}

TEST(ChildProcess, DiscardedOutputIsNotCollected) {
  ChildOutcome outcome = run_child_process("sh", {"-c", "echo out; echo err >&2"});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_THAT(outcome.captured_stdout, IsEmpty());
  EXPECT_THAT(outcome.captured_stderr, IsEmpty());
}

TEST(ChildProcess, AProgramNotOnPathGivesTheSystemsText) {
  test::ScopedEnv path("PATH", std::string("/nonexistent"));
  ChildOutcome outcome = run_child_process("sh", {"-c", "exit 0"});
  EXPECT_FALSE(outcome.exit_code);
  EXPECT_EQ(outcome.failure, std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(ChildProcess, ASignalIsNoExitStatus) {
  ChildOutcome outcome = run_child_process("sh", {"-c", "kill -KILL $$"});
  EXPECT_FALSE(outcome.exit_code);
  EXPECT_THAT(outcome.failure, Not(IsEmpty()));
}

// The command lines a Windows child is started with: each must split back into exactly the
// arguments (checked end to end under Wine by tests/windows/processes.test.sh).
struct CommandLineCase {
  const char *label;
  std::vector<std::string> argv;
  std::string expected;
};

class WindowsCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(WindowsCommandLine, QuotesOnlyWhatWouldOtherwiseSplitOrVanish) {
  EXPECT_EQ(windows_command_line(GetParam().argv), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsCommandLine,
    testing::Values(
        // The program is read up to the next quote, backslashes and all.
        CommandLineCase{"ProgramAlwaysQuoted",
                        {"C:\\Windows\\System32\\curl.exe"},
                        "\"C:\\Windows\\System32\\curl.exe\""},
        CommandLineCase{"PlainArgumentsAsTheyStand",
                        {"p", "-sL", "https://x/a?b=c&d", "C:\\dir\\"},
                        "\"p\" -sL https://x/a?b=c&d C:\\dir\\"},
        CommandLineCase{"EmptyArgumentKept", {"p", "", "x"}, "\"p\" \"\" x"},
        CommandLineCase{"BlanksQuoted",
                        {"p", "two words", "tab\there", "line\nbreak"},
                        "\"p\" \"two words\" \"tab\there\" \"line\nbreak\""},
        CommandLineCase{"QuotesEscaped", {"p", "say \"hi\""}, "\"p\" \"say \\\"hi\\\"\""},
        // Backslashes count only before a quote, the closing one included.
        CommandLineCase{
            "TrailingBackslashInQuotesDoubled", {"p", "C:\\my dir\\"}, "\"p\" \"C:\\my dir\\\\\""},
        CommandLineCase{
            "BackslashesBeforeQuoteDoubledPlusOne", {"p", "a\\\\\"b"}, "\"p\" \"a\\\\\\\\\\\"b\""},
        CommandLineCase{"InnerBackslashesAsTheyStand", {"p", "C:\\a b\\c"}, "\"p\" \"C:\\a b\\c\""},
        CommandLineCase{"ChineseUnchanged", {"p", "备份 文件.tarn"}, "\"p\" \"备份 文件.tarn\""}));

TEST(PrivateTempFolder, IsFreshOwnerOnlyAndRemovedWithItsContent) {
  test::TempDir temp;
  test::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  std::filesystem::path where;
  {
    std::error_code ec;
    std::optional<PrivateTempFolder> first = PrivateTempFolder::create("probe", ec);
    std::optional<PrivateTempFolder> second = PrivateTempFolder::create("probe", ec);
    ASSERT_TRUE(first && second) << ec.message();
    where = first->path();
    EXPECT_EQ(where.parent_path(), temp.path());
    EXPECT_NE(where, second->path());
    struct stat st {};
    ASSERT_EQ(::stat(where.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    test::write_file(where / "sub" / "file", "x");
  }
  EXPECT_FALSE(std::filesystem::exists(where));
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

TEST(PrivateTempFolder, AFailureIsReported) {
  test::ScopedEnv tmpdir("TMPDIR", std::string("/nonexistent/tmp"));
  std::error_code ec;
  EXPECT_FALSE(PrivateTempFolder::create("probe", ec));
  EXPECT_EQ(ec, std::make_error_code(std::errc::no_such_file_or_directory));
}

} // namespace
} // namespace tarn::platform
