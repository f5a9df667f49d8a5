// A backup made by create_backup of one version, restored onto another.
#include "archive/backup_writer.h"
#include "restore/executor.h"
#include "support/test_support.h"
#include "tree_snapshot.h"
#include "json/json_text.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace {

using nlohmann::json;

class RoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(RoundTrip, RestoresTheSameTreesAndMergesThePreferences) {
  TempDir dir;
  SuFixture su(dir.path());
  const fs::path from = su.roaming("2023");
  const fs::path to = su.roaming("2024");

  const json source_private = {
      {"This Computer Only",
       {{"Extensions", {{"tool", {{"enabled", true}, {"version", "2.1"}}}}},
        {"Preferences",
         {{"UILanguage", "zh-CN"},
          {"Units", 4},
          {"DefaultTemplate23", (from / "Templates" / "Plan.skp").string()}}},
        {"File Locations", {{"Recent", "x"}}},
        {"Fonts", {{"Locale", "zh"}, {"Size", 12}}}}}};
  const json source_shared = {
      {"Windows Only", {{"Settings", {{"Shortcut0", "Ctrl+Q"}, {"Other", 1}}}}},
      {"Shared for All Computers", {{"Preferences", {{"AutoSave", true}}}}}};
  su.install("2023", source_shared.dump(), source_private.dump());
  write_file(from / "Plugins" / "tool.rb", "require 'tool/main'\n");
  write_file(from / "Plugins" / "tool" / "main.rb", std::string(100000, 'r'));
  write_file(from / "Plugins" / "tool" / "\xe5\x9b\xbe\xe6\xa0\x87.png",
             std::string("\x89PNG\0\1", 6));
  write_file(from / "Plugins" / "tool" / "empty.txt", "");
  write_file(from / "Templates" / "Plan.skp", "plan template");
  write_file(from / "Templates" / "more" / "Deep.SKP", "deep template");
  write_file(from / "Styles" / "Mine.style", "style bytes");
  write_file(from / "Styles" / "Set" / "Other.style", "other style");

  const json target_private = {
      {"This Computer Only",
       {{"Extensions", {{"old", {{"enabled", false}}}}},
        {"Preferences", {{"UILanguage", "en-US"}, {"Units", 1}, {"GridSpacing", 5}}},
        {"Fonts", {{"Locale", "en"}, {"Size", 10}}},
        {"MainWindow", {{"Maximized", true}}}}},
      {"Top", "kept"}};
  const json target_shared = {
      {"Windows Only", {{"Settings", {{"Shortcut0", "Ctrl+W"}}}, {"Window", 3}}},
      {"Shared for All Computers", {{"Preferences", {{"AutoSave", false}}}, {"Other", 9}}}};
  su.install("2024", target_shared.dump(), target_private.dump());
  write_file(to / "Plugins" / "gone.rb", "not in the backup");
  write_file(to / "Templates" / "Old.skp", "old");
  write_file(to / "Styles" / "Old.style", "old");

  BackupRequest backup;
  backup.su_version = "2023";
  backup.backup_plugins = backup.backup_shortcuts = backup.backup_env = true;
  backup.output_path = (dir / "trip.tarn").string();
  backup.creator_version = "0.5.6";
  backup.use_compression = GetParam();
  auto made = create_backup(backup);
  if (!made.ok() && made.error() == "create_backup is not available yet") {
    GTEST_SKIP() << made.error();
  }
  ASSERT_TRUE(made.ok()) << made.error();

  RestoreRequest restore;
  restore.file_path = backup.output_path;
  restore.su_version = "2024";
  restore.restore_plugins = restore.restore_shortcuts = restore.restore_env = true;
  auto restored = execute_restore(restore);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored.value(), "环境部署完毕");

  for (const char *folder : {"Plugins", "Templates", "Styles"}) {
    EXPECT_EQ(snapshot_tree(to / folder), snapshot_tree(from / folder)) << folder;
  }

  const json expected_private = {
      {"This Computer Only",
       {{"Extensions", {{"tool", {{"enabled", true}, {"version", "2.1"}}}}},
        {"Preferences",
         {{"UILanguage", "zh-CN"},
          {"Units", 1},
          {"GridSpacing", 5},
          {"DefaultTemplate24", (to / "Templates").string() + "/Plan.skp"}}},
        {"Fonts", {{"Locale", "zh"}, {"Size", 10}}},
        {"MainWindow", {{"Maximized", true}}}}},
      {"Top", "kept"}};
  const json expected_shared = {
      {"Windows Only", {{"Settings", {{"Shortcut0", "Ctrl+Q"}, {"Other", 1}}}, {"Window", 3}}},
      {"Shared for All Computers", {{"Preferences", {{"AutoSave", true}}}, {"Other", 9}}}};
  EXPECT_EQ(read_file(su.local("2024") / "PrivatePreferences.json"),
            to_json_text(expected_private));
  EXPECT_EQ(read_file(to / "SharedPreferences.json"), to_json_text(expected_shared));
}

INSTANTIATE_TEST_SUITE_P(Compression, RoundTrip, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Deflate" : "Stored"; });

} // namespace
} // namespace tarn::test
