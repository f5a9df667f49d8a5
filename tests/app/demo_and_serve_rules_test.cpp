// `tarn --demo`'s sample environment, and the request rules of `tarn serve`.
#include "app/demo_environment.h"
#include "app/serve_policy.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarn {
namespace {

using nlohmann::json;
using test::run_program;
using test::tarn_binary;

TEST(Demo, TheProgramSeesTheSampleAsTwoInstalledVersions) {
  test::RunResult versions = run_program({tarn_binary(), "--demo", "invoke", "detect_su_versions"});
  ASSERT_EQ(versions.exit_code, 0) << versions.err;
  EXPECT_EQ(json::parse(versions.out), json({"2024", "2023"}));

  // Extensions (SketchUp's own left out), shortcuts, templates and styles are all there.
  test::RunResult stats = run_program(
      {tarn_binary(), "--demo", "invoke", "calculate_env_size",
       R"({"suVersion":"2024","backupPlugins":true,"backupShortcuts":true,"backupEnv":true})"});
  ASSERT_EQ(stats.exit_code, 0) << stats.err;
  json answer = json::parse(stats.out);
  EXPECT_EQ(answer["plugins_count"], 2);
  EXPECT_EQ(answer["shortcuts_count"], 6);
  EXPECT_EQ(answer["env_count"], 4);
}

TEST(Demo, BuildsAFreshTreeAndReportsWhatItCannotWrite) {
  test::TempDir dir;
  EXPECT_EQ(build_demo_environment(dir.path()), "");
  auto roaming = dir / "Roaming/SketchUp/SketchUp 2023/SketchUp";
  EXPECT_TRUE(std::filesystem::exists(roaming / "Plugins/su_sandbox.rb"));
  json shared = json::parse(test::read_file(roaming / "SharedPreferences.json"));
  EXPECT_EQ(shared["Windows Only"]["Settings"]["Num_Shortcuts"], 3);
  json private_prefs = json::parse(
      test::read_file(dir / "Local/SketchUp/SketchUp 2023/SketchUp/PrivatePreferences.json"));
  EXPECT_EQ(private_prefs["This Computer Only"]["Preferences"]["UILanguage"], "zh-CN");

  test::write_file(dir / "blocked", "a file where a folder must go");
  EXPECT_NE(build_demo_environment(dir / "blocked"), "");
}

TEST(Demo, TheSampleFolderIsGoneAfterTheRun) {
  test::TempDir tmp;
  test::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  test::RunResult run = run_program({tarn_binary(), "--demo", "invoke", "get_app_version"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

struct HostCase {
  const char *host;
  bool allowed;
};

class ServeHost : public testing::TestWithParam<HostCase> {};

TEST_P(ServeHost, OnlyTheLoopbackNamesWithTheRightPort) {
  EXPECT_EQ(is_allowed_host(GetParam().host, 8123), GetParam().allowed) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServeHost,
    testing::Values(HostCase{"127.0.0.1:8123", true}, HostCase{"localhost:8123", true},
                    HostCase{"LOCALHOST:8123", true}, HostCase{"127.0.0.1", false},
                    HostCase{"127.0.0.1:8124", false}, HostCase{"127.0.0.1:81230", false},
                    HostCase{"evil.example:8123", false},
                    HostCase{"localhost.evil.example:8123", false}, HostCase{"[::1]:8123", false},
                    HostCase{"", false}));

TEST(ServeToken, OnlyPathsUnderTheExactToken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(strip_token("/" + token + "/", token), "/");
  EXPECT_EQ(strip_token("/" + token + "/assets/logo.svg", token), "/assets/logo.svg");
  EXPECT_EQ(strip_token("/" + token, token), "");
  EXPECT_EQ(strip_token("/", token), std::nullopt);
  EXPECT_EQ(strip_token("/index.html", token), std::nullopt);
  EXPECT_EQ(strip_token("/" + token + "0/", token), std::nullopt);
  const std::string shorter = token.substr(1); // a named string: GCC 12 -Wrestrict otherwise
  EXPECT_EQ(strip_token("/" + shorter + "/", token), std::nullopt);
  EXPECT_EQ(strip_token("//" + token + "/", token), std::nullopt);
  EXPECT_EQ(strip_token("/x/", ""), std::nullopt);
  EXPECT_NE(new_serve_token(), new_serve_token());
  EXPECT_EQ(new_serve_token().size(), 32u);
}

TEST(ServeArgs, PortThenThePagesArguments) {
  auto options = parse_serve_args({"--port", "8080", "--restore", "a b.tarn", "2024"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->port, 8080);
  EXPECT_EQ(options->page_args, (std::vector<std::string>{"--restore", "a b.tarn", "2024"}));

  options = parse_serve_args({"--", "--port", "1"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->page_args, (std::vector<std::string>{"--port", "1"}));

  for (std::vector<std::string> bad :
       {std::vector<std::string>{"--port"}, std::vector<std::string>{"--port", "65536"},
        std::vector<std::string>{"--port", "80x"}, std::vector<std::string>{"--port", "-1"}}) {
    auto refused = parse_serve_args(bad);
    EXPECT_FALSE(refused) << bad.back();
    EXPECT_NE(test::failure_of(refused).value_or(""), "");
  }
}

TEST(ServeInjection, TheBridgeComesFirstInTheHead) {
  EXPECT_EQ(inject_script("<!DOCTYPE html><html><head><title>t</title>", "X"),
            "<!DOCTYPE html><html><head><script>X</script><title>t</title>");
  EXPECT_EQ(inject_script("<HTML lang=\"zh\"><HEAD data-a=\"1\"><script src=m.js>", "X"),
            "<HTML lang=\"zh\"><HEAD data-a=\"1\"><script>X</script><script src=m.js>");
  // <header> is not <head>; with no head the script goes after <html>.
  EXPECT_EQ(inject_script("<html><body><header>h</header>", "X"),
            "<html><script>X</script><body><header>h</header>");
  EXPECT_EQ(inject_script("<!doctype html><p>hi", "X"), "<!doctype html><script>X</script><p>hi");
  EXPECT_EQ(inject_script("<p>hi", "X"), "<script>X</script><p>hi");
}

} // namespace
} // namespace tarn
