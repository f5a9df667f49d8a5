#include "environment/inventory.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

using nlohmann::json;
using test::SuFixture;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

struct BuiltinCase {
  const char *path;
  bool builtin;
};

void PrintTo(const BuiltinCase &c, std::ostream *os) { *os << '"' << c.path << '"'; }

class BuiltinRuleTest : public ::testing::TestWithParam<BuiltinCase> {};

TEST_P(BuiltinRuleTest, MatchesTheLastComponent) {
  EXPECT_EQ(is_builtin_extension(GetParam().path), GetParam().builtin) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuiltinRuleTest,
    ::testing::Values(BuiltinCase{"/p/su_sandbox", true}, BuiltinCase{"/p/SU_Sandbox", true},
                      BuiltinCase{"/p/su_sandbox.rb", true}, BuiltinCase{"su_pcp.hash", true},
                      BuiltinCase{"/p/su_sandbox_tools", false}, BuiltinCase{"/p/my_su_pcp", false},
                      BuiltinCase{"/p/HABITAT_ANALYSIS_HUB.x.y", true},
                      BuiltinCase{"/p/su_revit_importer_installer", true},
                      BuiltinCase{"/p/su_sandbox/", true}, BuiltinCase{"/su_sandbox/x", false},
                      BuiltinCase{"/", false}, BuiltinCase{"", false},
                      BuiltinCase{"/p/su_sandbox\xFF", false}));

json measure(const char *version, bool plugins, bool shortcuts, bool env) {
  auto r = calculate_env_size(version, plugins, shortcuts, env);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.value().to_json();
}

TEST(InventoryTest, CountsTopLevelPluginFilesAndMeasuresEverythingBelow) {
  TempDir dir;
  SuFixture su(dir.path());
  su.install("2024");
  fs::path plugins = su.roaming("2024") / "Plugins";
  write_file(plugins / "a.rb", std::string(100, 'a'));
  write_file(plugins / "b.RBS", std::string(200, 'b'));
  write_file(plugins / "c.rbe!", std::string(300, 'c'));
  write_file(plugins / "readme.txt", std::string(400, 'r'));
  write_file(plugins / "su_sandbox.rb", std::string(1000, 's'));
  write_file(plugins / "su_pcp.hash", std::string(1000, 'h'));
  write_file(plugins / "su_dynamiccomponents" / "x.rb", std::string(1000, 'd'));
  write_file(plugins / "su_sandbox_tools" / "deep" / "icon.png", std::string(500, 'i'));
  write_file(plugins / "ext" / "inner.rb", std::string(600, 'e'));
  fs::create_directories(plugins / "folder.rb"); // a folder is never a plugin file

  json stats = measure("2024", true, false, false);
  EXPECT_EQ(stats["plugins_count"], 3);
  EXPECT_EQ(stats["env_count"], 0);
  EXPECT_EQ(stats["shortcuts_count"], 0);
  // 100+200+300+400+500+600 bytes: far below half a mebibyte.
  EXPECT_EQ(stats["total_mb"], 0.0);

  write_file(plugins / "big.bin", std::string(1572864 - 2100, 'x'));
  EXPECT_EQ(measure("2024", true, false, false)["total_mb"], 2.0);
}

TEST(InventoryTest, TotalIsWrittenAsFloatingPointAndRoundsHalvesUp) {
  TempDir dir;
  SuFixture su(dir.path());
  su.install("2024");
  fs::path plugins = su.roaming("2024") / "Plugins";
  write_file(plugins / "x", std::string(524287, 'x'));
  auto r = calculate_env_size("2024", true, false, false);
  EXPECT_EQ(r.value().to_json().dump(),
            R"({"env_count":0,"plugins_count":0,"shortcuts_count":0,"total_mb":0.0})");
  write_file(plugins / "x", std::string(524288, 'x'));
  EXPECT_EQ(measure("2024", true, false, false)["total_mb"].dump(), "1.0");
}

TEST(InventoryTest, PluginsBelowACaughtFolderAreNotMeasured) {
  TempDir dir;
  // The whole data tree lies below a folder whose name the rule catches.
  SuFixture su(dir / "su_sandbox");
  su.install("2024");
  write_file(su.roaming("2024") / "Plugins" / "a.rb", std::string(1 << 20, 'a'));
  json stats = measure("2024", true, false, false);
  EXPECT_EQ(stats["plugins_count"], 1); // the flat count looks at the last component only
  EXPECT_EQ(stats["total_mb"], 0.0);
}

TEST(InventoryTest, SymbolicLinksAreNotFollowedByTheWalk) {
  TempDir dir;
  SuFixture su(dir.path());
  su.install("2024");
  fs::path outside = dir / "outside";
  write_file(outside / "huge.bin", std::string(3 << 20, 'x'));
  fs::create_directory_symlink(outside, su.roaming("2024") / "Plugins" / "linked");
  fs::create_symlink(outside / "huge.bin", su.roaming("2024") / "Plugins" / "link.rb");
  json stats = measure("2024", true, false, false);
  EXPECT_EQ(stats["plugins_count"], 1); // the flat count follows the link to a file
  EXPECT_EQ(stats["total_mb"], 0.0);
}

struct ShortcutCase {
  std::string shared_prefs;
  std::uint64_t expected;
};

void PrintTo(const ShortcutCase &c, std::ostream *os) { *os << c.shared_prefs; }

class ShortcutCountTest : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(ShortcutCountTest, ReadsNumShortcutsStrictly) {
  TempDir dir;
  SuFixture su(dir.path());
  su.install("2024", GetParam().shared_prefs);
  EXPECT_EQ(measure("2024", false, true, false)["shortcuts_count"], GetParam().expected)
      << GetParam().shared_prefs;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutCountTest,
    ::testing::Values(
        ShortcutCase{R"({"Windows Only": {"Settings": {"Num_Shortcuts": 42}}})", 42},
        ShortcutCase{R"({"Windows Only": {"Settings": {"Num_Shortcuts": 42.0}}})", 0},
        ShortcutCase{R"({"Windows Only": {"Settings": {"Num_Shortcuts": "42"}}})", 0},
        ShortcutCase{R"({"Windows Only": {"Settings": {"Num_Shortcuts": -3}}})", 0},
        ShortcutCase{R"({"Windows Only": {"Settings": {"Num_Shortcuts": 42,}}})", 0},
        ShortcutCase{"\xEF\xBB\xBF{\"Windows Only\": {\"Settings\": {\"Num_Shortcuts\": 42}}}", 0},
        ShortcutCase{R"({"Windows Only": {}})", 0}));

TEST(InventoryTest, SharedPreferencesBytesCountEvenWhenTheyDoNotParse) {
  TempDir dir;
  SuFixture su(dir.path());
  su.install("2024", "\xEF\xBB\xBF" + std::string(786432, ' ') + "{}");
  json stats = measure("2024", false, true, false);
  EXPECT_EQ(stats["shortcuts_count"], 0);
  EXPECT_EQ(stats["total_mb"], 1.0);
}

TEST(InventoryTest, CountsTemplatesAndStylesAtAnyDepthFromTheirFolders) {
  TempDir dir;
  SuFixture su(dir.path());
  fs::path styles = dir / "Elsewhere Styles";
  nlohmann::json prefs = {{"This Computer Only", {{"File Locations", {{"Styles", styles}}}}}};
  su.install("2024", "{}", prefs.dump());
  fs::path templates = su.roaming("2024") / "Templates";
  write_file(templates / "Work" / "A.SKP", "t");
  write_file(templates / "b.skp", "t");
  write_file(templates / "skp", "no dot");
  write_file(templates / "c.skb", "other");
  write_file(templates / "su_sandbox.skp", "the built-in rule does not apply here");
  write_file(su.roaming("2024") / "Styles" / "ignored.style", "default folder was moved");
  write_file(styles / "one.style", "s");
  write_file(styles / "deep" / "two.STYLE", "s");
  json stats = measure("2024", false, false, true);
  EXPECT_EQ(stats["env_count"], 5);
}

TEST(InventoryTest, AllSwitchesOffAnswersZeros) {
  TempDir dir;
  SuFixture su(dir.path());
  EXPECT_EQ(measure("2099", false, false, false),
            json::parse(R"({"env_count":0,"plugins_count":0,"shortcuts_count":0,"total_mb":0.0})"));
}

TEST(InventoryTest, WithoutARoamingLocationItFails) {
  test::ScopedEnv no_appdata("APPDATA", std::nullopt);
  test::ScopedEnv no_prefix("WINEPREFIX", std::nullopt);
  test::ScopedEnv no_home("HOME", std::nullopt);
  auto r = calculate_env_size("2024", false, false, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "无法定位 SU Roaming 目录");
}

} // namespace
} // namespace tarn
