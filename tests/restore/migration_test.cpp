// One installed version's environment carried onto another: the same result as a backup
// restored, the same undo, the refusals, and the private archive never left behind.
#include "restore/migration.h"

#include "archive/backup_writer.h"
#include "environment/version_lock.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "support/sketchup_stand_in.h"
#include "support/test_support.h"
#include "tree_snapshot.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::PrintTo;
using test::read_file;
using test::snapshot_tree;
using test::SuFixture;
using test::TempDir;
using test::TreeSnapshot;
using test::write_file;

// The entries of a snapshot below one of its top folders, as a snapshot of that folder.
TreeSnapshot snapshot_tree_of(const std::pair<TreeSnapshot, TreeSnapshot> &target,
                              const std::string &top) {
  TreeSnapshot below;
  for (const auto &[path, content] : target.first) {
    if (path.starts_with(top + "/")) {
      below.emplace(path.substr(top.size() + 1), content);
    }
  }
  return below;
}

class MigrationTest : public ::testing::Test {
public:
  void SetUp() override {
    su.install("2023",
               R"({"Windows Only": {"Settings": {"Num_Shortcuts": 1, "Shortcut0": "Ctrl+Q"}},
                   "Shared for All Computers": {"Preferences": {"Grid": 5}}})",
               R"({"This Computer Only": {"Preferences": {"UILanguage": "zh-CN"}}})");
    write_file(su.roaming("2023") / "Plugins" / "stairs.rb",
               "e = SketchupExtension.new('Stair Tools', 'stairs/main')\ne.version = '1.2'\n");
    write_file(su.roaming("2023") / "Plugins" / "stairs" / "main.rb", "File.exists?(x)\n");
    write_file(su.roaming("2023") / "Templates" / "Plan.skp", "plan");
    write_file(su.roaming("2023") / "Styles" / "Mine.style", "mine");
    su.install("2024", R"({"Windows Only": {"Settings": {"Num_Shortcuts": 0}, "Window": 3}})",
               R"({"This Computer Only": {"Preferences": {"UILanguage": "en-US", "Units": 1}}})");
    write_file(su.roaming("2024") / "Plugins" / "old.rb", "old plugin");
    write_file(su.roaming("2024") / "Templates" / "Old.skp", "old");

    request.from_version = "2023";
    request.to_version = "2024";
    request.migrate_plugins = request.migrate_shortcuts = request.migrate_env = true;
    request.creator_version = "9.9.9";
  }

  // The target as SketchUp sees it: both its folders, preference files included.
  std::pair<TreeSnapshot, TreeSnapshot> target() const {
    return {snapshot_tree(su.roaming("2024")), snapshot_tree(su.local("2024"))};
  }

  fs::path migrations() const { return *program_local_folder() / "migrations"; }

  bool nothing_private_left() const {
    return !fs::exists(migrations()) || fs::is_empty(migrations());
  }

  TempDir dir;
  SuFixture su{dir.path() / "data"};
  MigrationRequest request;
};

TEST_F(MigrationTest, LeavesTheTargetAsARestoredBackupWouldAndIsUndone) {
  const auto before = target();
  const fs::path safety = dir.path() / "safety.tarn";
  request.safety_backup = safety;
  std::vector<std::string> stages;
  Result<RestoreRunOutcome> migrated = run_migration(request, [&](const ProgressUpdate &update) {
    if (stages.empty() || stages.back() != update.stage) {
      stages.push_back(update.stage);
    }
  });
  ASSERT_TRUE(migrated.ok()) << migrated.error();
  EXPECT_EQ(stages.front(), "reading_source");
  EXPECT_EQ(stages.back(), "restoring");
  EXPECT_TRUE(nothing_private_left());
  const auto migrated_target = target();
  EXPECT_NE(migrated_target, before);

  // Its undo brings back the target's files and every setting it had. (Settings the target
  // did not have stay: the undo merges the safety backup's extracts as any restore does.)
  ASSERT_TRUE(migrated->undo);
  EXPECT_EQ(migrated->undo->file_path, platform::path_text(safety));
  RestoreRunRequest undo;
  undo.restore = *migrated->undo;
  ASSERT_TRUE(run_restore_workflow(undo).ok());
  EXPECT_EQ(snapshot_tree(su.roaming("2024") / "Plugins"), snapshot_tree_of(before, "Plugins"));
  EXPECT_EQ(read_file(su.roaming("2024") / "Templates" / "Old.skp"), "old");
  EXPECT_FALSE(fs::exists(su.roaming("2024") / "Templates" / "Plan.skp"));
  const nlohmann::json shared =
      nlohmann::json::parse(read_file(su.roaming("2024") / "SharedPreferences.json"));
  EXPECT_EQ(shared["Windows Only"], nlohmann::json::parse(R"({"Settings": {"Num_Shortcuts": 0},
                                                              "Window": 3})"));
  const nlohmann::json private_prefs =
      nlohmann::json::parse(read_file(su.local("2024") / "PrivatePreferences.json"));
  EXPECT_EQ(private_prefs["This Computer Only"]["Preferences"],
            nlohmann::json::parse(R"({"UILanguage": "en-US", "Units": 1})"));

  // A backup of the source restored the usual way gives the same target, byte for byte.
  BackupRequest backup;
  backup.su_version = "2023";
  backup.backup_plugins = backup.backup_shortcuts = backup.backup_env = true;
  backup.output_path = platform::path_text(dir.path() / "from 2023.tarn");
  ASSERT_TRUE(create_backup(backup).ok());
  RestoreRunRequest restore;
  restore.restore = {backup.output_path, "2024", true, true, true};
  ASSERT_TRUE(run_restore_workflow(restore).ok());
  EXPECT_EQ(target(), migrated_target);
}

TEST_F(MigrationTest, PreviewsAsARestoreWithTheVerdicts) {
  const auto before = target();
  Result<nlohmann::json> preview = preview_migration(request);
  ASSERT_TRUE(preview.ok()) << preview.error();
  EXPECT_EQ(target(), before);
  EXPECT_TRUE(nothing_private_left());
  EXPECT_EQ(preview->at("extensions").at("added").at(0).at("text"), "Stair Tools 1.2");
  EXPECT_EQ(preview->at("plugins").at("removed"), nlohmann::json::array({"old.rb"}));
  EXPECT_EQ(preview->at("compatibility").at("archive_su_version"), "2023");
  EXPECT_EQ(preview->at("compatibility").at("extensions").at(0).at("verdict"),
            "maybe_incompatible");
}

struct RefusalCase {
  const char *label;
  std::function<void(MigrationRequest &)> arrange;
  std::string text;
};

void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.label; }

class MigrationRefusals : public MigrationTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MigrationRefusals, ChangeNothing) {
  GetParam().arrange(request);
  const TreeSnapshot everything = snapshot_tree(dir.path());
  for (const bool previewed : {false, true}) {
    const std::string failure =
        previewed ? preview_migration(request).error() : run_migration(request).error();
    EXPECT_TRUE(failure.starts_with(GetParam().text)) << failure;
    EXPECT_EQ(snapshot_tree(dir.path()), everything);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MigrationRefusals,
    ::testing::Values(
        RefusalCase{"SameVersion", [](MigrationRequest &r) { r.from_version = "2024"; },
                    "源版本与目标版本相同：SketchUp 2024"},
        RefusalCase{"SourceNotInstalled", [](MigrationRequest &r) { r.from_version = "2019"; },
                    "SketchUp 2019 未安装"},
        RefusalCase{"TargetNotInstalled", [](MigrationRequest &r) { r.to_version = "2025"; },
                    "SketchUp 2025 未安装"},
        RefusalCase{"NotAVersion", [](MigrationRequest &r) { r.to_version = "../2024"; }, ""},
        RefusalCase{"NothingChosen",
                    [](MigrationRequest &r) {
                      r.migrate_plugins = r.migrate_shortcuts = r.migrate_env = false;
                    },
                    "未选择要迁移的内容"}),
    [](const auto &info) { return std::string(info.param.label); });

// SketchUp running and not to be ended: the target is left as it was, and so is no archive.
TEST_F(MigrationTest, StopsForARunningSketchUpLeavingNothing) {
  test::SketchUpStandIn sketchup(test::SketchUpStandIn::WhenAsked::KeepsRunning);
  const auto before = target();
  Result<RestoreRunOutcome> migrated = run_migration(request);
  ASSERT_TRUE(migrated.ok()) << migrated.error();
  EXPECT_TRUE(migrated->sketchup_running);
  EXPECT_EQ(target(), before);
  EXPECT_TRUE(nothing_private_left());
}

// What killed runs left is removed by the next; what a live run holds, and anything else, stays.
TEST_F(MigrationTest, RemovesTheArchivesOfKilledRunsOnly) {
  fs::create_directories(migrations());
  write_file(migrations() / "migration-1-2-3.tarn", "killed during its restore");
  write_file(migrations() / "migration-1-2-3.lock", "");
  write_file(migrations() / "migration-4-5-6.tarn", "killed after deleting nothing yet");
  write_file(migrations() / "migration-7-8-9.tarn", "a live run's");
  write_file(migrations() / "migration-7-8-9.lock", "");
  write_file(migrations() / "notes.txt", "not ours");
  platform::LockAttempt live =
      platform::try_lock_file(migrations() / "migration-7-8-9.lock", platform::LockedFile::Written);
  ASSERT_EQ(live.outcome, platform::LockOutcome::Locked);

  ASSERT_TRUE(run_migration(request).ok());
  std::set<std::string> left;
  for (const auto &entry : fs::directory_iterator(migrations())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left,
            (std::set<std::string>{"migration-7-8-9.lock", "migration-7-8-9.tarn", "notes.txt"}));
}

fs::path kill_child() {
  return fs::path(test::tarn_binary()).parent_path() / "tarn_kill_restore_child";
}

// The migration is killed right before its 1st, 2nd, ... change to the disk, until one gets
// through by itself. After each kill the source is untouched, and the next migration repairs
// the target, carries the source onto it as an unkilled one does, and leaves no archive behind.
TEST_F(MigrationTest, KilledAtAnyChangeTheNextOneFinishesAndCleansUp) {
  ASSERT_TRUE(fs::exists(kill_child())) << kill_child();
  const TreeSnapshot source = snapshot_tree(su.roaming("2023"));
  const TreeSnapshot data = snapshot_tree(dir.path() / "data");
  Result<RestoreRunOutcome> reference = run_migration(request);
  ASSERT_TRUE(reference.ok()) << reference.error();
  ASSERT_FALSE(reference->sketchup_running);
  const auto migrated = target();

  int completed_at = 0;
  for (int n = 1; n < 2000 && completed_at == 0 && !HasFailure(); ++n) {
    // Back to the start: the same tree as before the first migration, nothing private left.
    fs::remove_all(dir.path() / "data");
    for (const auto &[path, content] : data) {
      if (content == "<folder>") {
        fs::create_directories(dir.path() / "data" / path);
      } else {
        write_file(dir.path() / "data" / path, content);
      }
    }
    const std::string where = "killed before change " + std::to_string(n);
    const test::RunResult first =
        test::run_program({kill_child().string(), std::to_string(n), "--migrate", "2023", "2024"});
    if (first.exit_code == 0) {
      completed_at = n;
      EXPECT_EQ(target(), migrated);
      break;
    }
    ASSERT_EQ(first.exit_code, -1) << where << ": " << first.out << first.err;
    EXPECT_EQ(snapshot_tree(su.roaming("2023")), source) << where;

    Result<RestoreRunOutcome> next = run_migration(request);
    ASSERT_TRUE(next.ok()) << where << ": " << next.error();
    ASSERT_FALSE(next->sketchup_running) << where;
    EXPECT_EQ(target(), migrated) << where;
    EXPECT_TRUE(nothing_private_left()) << where;
  }
  EXPECT_GT(completed_at, 10) << "a migration of this fixture makes more changes than that";
}

} // namespace
} // namespace tarn
