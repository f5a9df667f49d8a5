// The scripting entry, driven from outside as users script it.
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace {

// The versions are installed out of order but printed newest first, as one JSON array followed by
// a newline. stderr stays empty on success.
TEST(InvokeCliTest, PrintsTheResultAsJsonOnStdout) {
  TempDir dir;
  SuFixture su(dir.path());
  su.install("2023");
  su.install("2025");
  su.install("2024");
  RunResult r = run_program({tarn_binary(), "invoke", "detect_su_versions"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[\"2025\",\"2024\",\"2023\"]\n");
  EXPECT_EQ(r.err, "");
}

// A decoding error exits with 1, leaves stdout empty and writes the dispatcher's text plus a
// newline to stderr. backupPlugins is blamed because it is the first missing key in table order.
TEST(InvokeCliTest, CommandFailureGoesToStderrWithExitOne) {
  TempDir dir;
  SuFixture su(dir.path());
  RunResult r =
      run_program({tarn_binary(), "invoke", "calculate_env_size", R"({"suVersion":"2024"})"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "invalid args `backupPlugins` for command `calculate_env_size`: command "
                   "calculate_env_size missing required key backupPlugins\n");
}

// Exit code 2 covers a missing command name and arguments that are not a JSON object, whether a
// valid array or unparsable text. Leaving the arguments out is accepted.
TEST(InvokeCliTest, UsageErrorsExitTwo) {
  EXPECT_EQ(run_program({tarn_binary(), "invoke"}).exit_code, 2);
  EXPECT_EQ(run_program({tarn_binary(), "invoke", "get_app_version", "[1]"}).exit_code, 2);
  EXPECT_EQ(run_program({tarn_binary(), "invoke", "get_app_version", "{oops"}).exit_code, 2);
  RunResult ok = run_program({tarn_binary(), "invoke", "get_app_version"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "\"0.5.6\"\n");
}

// An unknown name exits with 1, like other command failures, not with the usage code 2.
TEST(InvokeCliTest, UnknownCommandIsACommandFailure) {
  RunResult r = run_program({tarn_binary(), "invoke", "GET_APP_VERSION", "{}"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Command GET_APP_VERSION not found\n");
}

} // namespace
} // namespace tarn::test
