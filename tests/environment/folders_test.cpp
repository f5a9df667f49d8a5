#include "environment/su_folders.h"
#include "environment/versions.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarn {
namespace {

using test::SuFixture;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

nlohmann::json versions() {
  auto r = detect_su_versions();
  EXPECT_TRUE(r.ok()) << r.error();
  return r.value();
}

TEST(DetectVersionsTest, ListsCompleteVersionsNewestFirst) {
  TempDir dir;
  SuFixture su(dir.path());
  su.install("2023");
  su.install("2025");
  su.install("2024");
  su.install("2019");
  fs::create_directories(su.roaming_appdata() / "SketchUp" / "Extensions");
  EXPECT_EQ(versions(), nlohmann::json({"2025", "2024", "2023", "2019"}));
}

TEST(DetectVersionsTest, IncompleteVersionsAreLeftOut) {
  TempDir dir;
  SuFixture su(dir.path());
  su.install("2021");
  su.install("2022");
  fs::remove_all(su.roaming("2022") / "Plugins");
  su.install("2023");
  fs::remove(su.roaming("2023") / "SharedPreferences.json");
  su.install("2024");
  fs::remove(su.local("2024") / "PrivatePreferences.json");
  // Plugins must be a folder, not a file.
  su.install("2025");
  fs::remove_all(su.roaming("2025") / "Plugins");
  write_file(su.roaming("2025") / "Plugins", "");
  EXPECT_EQ(versions(), nlohmann::json({"2021"}));
}

TEST(DetectVersionsTest, NamesMustBeginWithSketchUp20ExactlyAndOneLevelDeep) {
  TempDir dir;
  SuFixture su(dir.path());
  su.install("2024");
  auto install_as = [&](const std::string &folder) {
    fs::path roaming = su.roaming_appdata() / "SketchUp" / folder / "SketchUp";
    fs::create_directories(roaming / "Plugins");
    write_file(roaming / "SharedPreferences.json", "{}");
  };
  install_as("SketchUp Make 2017");
  install_as("sketchup 2023");
  install_as("Nested/SketchUp 2022");
  // "SketchUp 2030 SketchUp Beta": every "SketchUp " is removed from the version.
  install_as("SketchUp 2030 SketchUp Beta");
  write_file(su.local("2030 Beta") / "PrivatePreferences.json", "{}");
  EXPECT_EQ(versions(), nlohmann::json({"2030 Beta", "2024"}));
}

TEST(DetectVersionsTest, PrefixSortsAfterLongerTextAndNothingIsDeduplicated) {
  TempDir dir;
  SuFixture su(dir.path());
  su.install("20");
  su.install("2024");
  EXPECT_EQ(versions(), nlohmann::json({"2024", "20"}));
}

TEST(DetectVersionsTest, MissingRootIsAnEmptyList) {
  TempDir dir;
  SuFixture su(dir.path());
  EXPECT_EQ(versions(), nlohmann::json::array());
}

TEST(DetectVersionsTest, FallsBackToTheWinePrefixAndFailsOnlyWithoutAnyLocation) {
  TempDir dir;
  test::ScopedEnv no_appdata("APPDATA", std::nullopt);
  test::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  test::ScopedEnv prefix("WINEPREFIX", dir.path().string());
  test::ScopedEnv user("USER", "alice");
  fs::path users = dir / "drive_c" / "users" / "alice" / "AppData";
  fs::path roaming = users / "Roaming" / "SketchUp" / "SketchUp 2024" / "SketchUp";
  fs::create_directories(roaming / "Plugins");
  write_file(roaming / "SharedPreferences.json", "{}");
  write_file(users / "Local" / "SketchUp" / "SketchUp 2024" / "SketchUp" /
                 "PrivatePreferences.json",
             "{}");
  EXPECT_EQ(versions(), nlohmann::json({"2024"}));

  {
    test::ScopedEnv home("HOME", dir.path().string());
    test::ScopedEnv no_prefix("WINEPREFIX", std::nullopt);
    // ~/.wine is the default prefix: nothing there, but a location exists.
    EXPECT_EQ(versions(), nlohmann::json::array());
  }
  test::ScopedEnv no_prefix("WINEPREFIX", std::nullopt);
  test::ScopedEnv no_home("HOME", std::nullopt);
  auto r = detect_su_versions();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "无法获取系统 APPDATA (Roaming) 目录");
}

TEST(LocateFoldersTest, AnEmptyOrRelativeAppDataIsPassedOverAsIfUnset) {
  TempDir dir;
  test::ScopedEnv prefix("WINEPREFIX", dir.path().string());
  test::ScopedEnv user("USER", "alice");
  const fs::path users = dir / "drive_c" / "users" / "alice" / "AppData";
  for (const char *value : {"", "AppData", "./Roaming", "C:\\Users\\alice\\AppData"}) {
    test::ScopedEnv appdata("APPDATA", value);
    test::ScopedEnv local("LOCALAPPDATA", value);
    SuFolders folders = locate_su_folders("2024");
    EXPECT_EQ(folders.roaming, users / "Roaming" / "SketchUp" / "SketchUp 2024" / "SketchUp")
        << '"' << value << '"';
    EXPECT_EQ(folders.local, users / "Local" / "SketchUp" / "SketchUp 2024" / "SketchUp")
        << '"' << value << '"';
  }
}

TEST(LocateFoldersTest, JoinsTheVersionFolder) {
  TempDir dir;
  SuFixture su(dir.path());
  SuFolders folders = locate_su_folders("2024");
  ASSERT_TRUE(folders.roaming && folders.local);
  EXPECT_EQ(*folders.roaming, su.roaming("2024"));
  EXPECT_EQ(*folders.local, su.local("2024"));
  EnvFolders env = locate_env_folders(folders);
  EXPECT_EQ(env.styles, su.roaming("2024") / "Styles");
  EXPECT_EQ(env.templates, su.roaming("2024") / "Templates");
}

TEST(LocateFoldersTest, LenientPreferencesMoveOnlyFoldersThatExist) {
  TempDir dir;
  SuFixture su(dir.path());
  fs::path templates = dir / "My Templates";
  fs::create_directories(templates);
  nlohmann::json locations = {{"Templates", templates.string()},
                              {"Styles", (dir / "missing").string()}};
  std::string prefs =
      "\xEF\xBB\xBF{\"This Computer Only\": {\"File Locations\": " + locations.dump() + ",},}";
  su.install("2024", "{}", prefs);
  EnvFolders env = locate_env_folders(locate_su_folders("2024"));
  EXPECT_EQ(env.templates, templates);
  EXPECT_EQ(env.styles, su.roaming("2024") / "Styles");
}

TEST(LocateFoldersTest, OddPreferencesKeepTheDefaults) {
  TempDir dir;
  SuFixture su(dir.path());
  for (const char *prefs : {"not json", "[]", "{\"This Computer Only\": 3}",
                            "{\"This Computer Only\": {\"File Locations\": {\"Styles\": 7}}}"}) {
    su.install("2024", "{}", prefs);
    EnvFolders env = locate_env_folders(locate_su_folders("2024"));
    EXPECT_EQ(env.styles, su.roaming("2024") / "Styles") << prefs;
  }
}

} // namespace
} // namespace tarn
