#include "restore/backup_history.h"

#include "platform/fs.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "json/json_parse.h"
#include "json/json_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace tarn {
namespace {

using nlohmann::json;
using test::SuFixture;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

TEST(Rfc3339, TheSameMomentUnderAnyOffsetAndNothingForOtherText) {
  const std::int64_t utc_2am = *rfc3339_nanoseconds("2021-01-01T02:00:00Z");
  EXPECT_EQ(rfc3339_nanoseconds("2021-01-01T10:00:00+08:00"), utc_2am);
  EXPECT_EQ(rfc3339_nanoseconds("2020-12-31T21:30:00-04:30"), utc_2am);
  EXPECT_EQ(rfc3339_nanoseconds("2021-01-01T02:00:00.000000001+00:00"), utc_2am + 1);
  EXPECT_EQ(rfc3339_nanoseconds("2021-01-01T02:00:00.5+00:00"), utc_2am + 500'000'000);
  EXPECT_EQ(rfc3339_nanoseconds("1970-01-01T00:00:00Z"), 0);
  for (const char *wrong :
       {"", "2021-01-01", "2021-01-01T02:00:00", "2021-01-01 02:00:00Z", "2021-02-30T02:00:00Z",
        "2021-01-01T24:00:00Z", "2021-01-01T02:00:00.Z", "2021-01-01T02:00:00.1234567890Z",
        "2021-01-01T02:00:00+0800", "2021-01-01T02:00:00Z ", "later"}) {
    EXPECT_EQ(rfc3339_nanoseconds(wrong), std::nullopt) << wrong;
  }
}

// A manifest as this program writes one, for archives made in the past.
json manifest_of(std::string creator, std::string version, std::string created_at) {
  return {{"created_at", std::move(created_at)},
          {"creator", std::move(creator)},
          {"su_version", std::move(version)},
          {"payload", {{"has_plugins", true}, {"has_shortcuts", true}, {"has_env", true}}},
          {"version", "1.0"}};
}

void write_archive(const fs::path &path, const json &manifest) {
  test::write_zip(path, {{"manifest.json", to_json_text(manifest)}});
}

std::set<std::string> names_in(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class HistoryTest : public ::testing::Test {
protected:
  HistoryTest() : su(dir / "data") {
    su.install("2024", R"({"Shared for All Computers": {"Preferences": {"Units": 1}}})");
    write_file(su.roaming("2024") / "Plugins" / "tool.rb", "puts 1");
    write_file(su.roaming("2024") / "Plugins" / "tool" / "main.rb", "puts 2");
    fs::create_directories(history);
    request.su_version = "2024";
    request.backup_plugins = request.backup_shortcuts = request.backup_env = true;
    request.creator_version = "0.5.6";
  }

  // A run into the history under a name no earlier run took.
  Result<KeptBackupOutcome> run(std::optional<std::uint64_t> keep) {
    request.output_path = (history / ("new" + std::to_string(++runs) + ".tarn")).string();
    return back_up_into_history(request, keep);
  }

  TempDir dir;
  SuFixture su;
  fs::path history = dir / "history";
  BackupRequest request;
  int runs = 0;
};

// What the folder holds besides the new archive: two of this program's archives of 2024 whose
// order by time is neither their names' nor their texts' (a is 02:00 UTC, b 03:00 UTC), and
// what must stay whatever is kept.
void fill_history(const fs::path &history) {
  write_archive(history / "z_oldest.tarn",
                manifest_of("Tallpine Sync", "2024", "2020-06-01T09:00:00+08:00"));
  write_archive(history / "b_older.tarn",
                manifest_of("Tallpine Sync", "2024", "2021-01-01T10:00:00+08:00"));
  write_archive(history / "a_newer.tarn",
                manifest_of("Tallpine Sync", "2024", "2021-01-01T03:00:00+00:00"));
  write_archive(history / "other_version.tarn",
                manifest_of("Tallpine Sync", "2023", "2019-01-01T00:00:00Z"));
  write_archive(history / "other_program.tarn",
                manifest_of("Another Tool", "2024", "2019-01-01T00:00:00Z"));
  write_archive(history / "no_time.tarn", manifest_of("Tallpine Sync", "2024", "yesterday"));
  json no_payload = manifest_of("Tallpine Sync", "2024", "2019-01-01T00:00:00Z");
  no_payload.erase("payload");
  write_archive(history / "no_payload.tarn", no_payload);
  test::write_zip(history / "bad_manifest.tarn", {{"manifest.json", "{\"creator\": "}});
  test::write_zip(history / "legacy.tarn",
                  {{"metadata.json",
                    to_json_text(manifest_of("Tallpine Sync", "2024", "2019-01-01T00:00:00Z"))}});
  write_file(history / "damaged.tarn", "PK\x03\x04 not really");
  write_file(history / "notes.txt", "mine");
  fs::create_directories(history / "MyBackup_SU2024_folder.tarn");
}

TEST_F(HistoryTest, OnlyThisProgramsReadableArchivesOfTheVersionBeyondTheKeptAreRemoved) {
  const std::set<std::string> others{
      "other_version.tarn", "other_program.tarn", "no_time.tarn",
      "no_payload.tarn",    "bad_manifest.tarn",  "legacy.tarn",
      "damaged.tarn",       "notes.txt",          "MyBackup_SU2024_folder.tarn"};
  const struct {
    std::optional<std::uint64_t> keep;
    std::set<std::string> ours_left; // besides the new archive
  } cases[] = {
      {1, {}},
      {2, {"a_newer.tarn"}},
      {3, {"a_newer.tarn", "b_older.tarn"}},
      {4, {"a_newer.tarn", "b_older.tarn", "z_oldest.tarn"}},
      {std::nullopt, {"a_newer.tarn", "b_older.tarn", "z_oldest.tarn"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keep ? std::to_string(*c.keep) : "no keep");
    fs::remove_all(history);
    fs::create_directories(history);
    fill_history(history);
    Result<KeptBackupOutcome> made = run(c.keep);
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_TRUE(made->written);
    std::set<std::string> expected = others;
    expected.insert(c.ours_left.begin(), c.ours_left.end());
    expected.insert(made->written->path.filename().string());
    EXPECT_EQ(names_in(history), expected);
    EXPECT_EQ(made->removed.size(), 3 - c.ours_left.size());
    EXPECT_TRUE(made->not_removed.empty());
  }
}

// An archive due to go that the system will not remove stays, named with the reason; the run
// still succeeds, and the others due to go are removed all the same, nothing more.
TEST_F(HistoryTest, AnArchiveThatCannotBeRemovedIsNamedWithTheReasonAndTheRunSucceeds) {
  fill_history(history);
  const fs::path held = history / "b_older.tarn";
  const std::error_code busy = std::make_error_code(std::errc::device_or_resource_busy);
  platform::ScopedFaultHook hook(
      [&](platform::FsOp op, const fs::path &path) -> std::optional<std::error_code> {
        if (op == platform::FsOp::RemoveAll && path == held) {
          return busy;
        }
        return std::nullopt;
      });
  std::set<std::string> expected = names_in(history);
  Result<KeptBackupOutcome> made = run(1);
  ASSERT_TRUE(made.ok()) << made.error();
  ASSERT_TRUE(made->written);
  EXPECT_EQ(made->removed,
            (std::vector<fs::path>{history / "z_oldest.tarn", history / "a_newer.tarn"}));
  ASSERT_EQ(made->not_removed.size(), 1u);
  EXPECT_EQ(made->not_removed[0].first, held);
  EXPECT_EQ(made->not_removed[0].second, platform::error_text(busy));
  expected.erase("z_oldest.tarn");
  expected.erase("a_newer.tarn");
  expected.insert(made->written->path.filename().string());
  EXPECT_EQ(names_in(history), expected);
  const json answer = made->to_json();
  EXPECT_EQ(answer.at("skipped"), false);
  EXPECT_EQ(answer.at("not_removed"), json::array({{{"path", platform::path_text(held)},
                                                    {"reason", platform::error_text(busy)}}}));
}

TEST_F(HistoryTest, ANewArchiveThatFailsItsCheckIsDeletedAndRemovesNothing) {
  fill_history(history);
  const std::set<std::string> before = names_in(history);
  const fs::path output = history / "new1.tarn";
  platform::ScopedFaultHook hook(
      [&](platform::FsOp op, const fs::path &path) -> std::optional<std::error_code> {
        if (op == platform::FsOp::Read && path == output) {
          return std::make_error_code(std::errc::io_error);
        }
        return std::nullopt;
      });
  Result<KeptBackupOutcome> made = run(1);
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error().find("已删除这个新备份"), std::string::npos) << made.error();
  EXPECT_EQ(names_in(history), before);
}

// A stored archive's entry data holds the file's bytes as they are, so changing them there
// leaves the manifest readable and the entry's checksum wrong.
TEST_F(HistoryTest, AnUnchangedVersionIsWrittenAgainWhenTheNewestArchiveNoLongerReadsWhole) {
  Result<KeptBackupOutcome> first = run(std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  const fs::path rotted = first->written->path;
  std::string bytes = test::read_file(rotted);
  const std::size_t at = bytes.find("puts 2");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 3] = 'z';
  write_file(rotted, bytes);
  ASSERT_EQ(kept_archives(history, "2024").size(), 1u);

  Result<KeptBackupOutcome> second = run(std::nullopt);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->written);
  EXPECT_TRUE(fs::exists(rotted));
}

TEST_F(HistoryTest, AnUnchangedVersionIsSkippedAndEveryKindOfChangeIsWritten) {
  const fs::path plugins = su.roaming("2024") / "Plugins";
  const fs::path shared = su.roaming("2024") / "SharedPreferences.json";
  const struct {
    const char *change;
    std::function<void(BackupRequest &)> make;
    bool written;
  } cases[] = {
      {"nothing", [](BackupRequest &) {}, false},
      {"a file added", [&](BackupRequest &) { write_file(plugins / "tool" / "extra.rb", "x"); },
       true},
      {"a file removed", [&](BackupRequest &) { fs::remove(plugins / "tool" / "main.rb"); }, true},
      {"a file resized", [&](BackupRequest &) { write_file(plugins / "tool.rb", "puts 10"); },
       true},
      {"a file touched",
       [&](BackupRequest &) {
         fs::last_write_time(plugins / "tool.rb",
                             fs::last_write_time(plugins / "tool.rb") - std::chrono::hours(1));
       },
       true},
      {"a preference changed",
       [&](BackupRequest &) {
         write_file(shared, R"({"Shared for All Computers": {"Preferences": {"Units": 2}}})");
       },
       true},
      {"a preference outside the extract changed",
       [&](BackupRequest &) {
         write_file(shared, R"({"Shared for All Computers": {"Preferences": {"Units": 1}},
                                "Elsewhere": 3})");
       },
       false},
      {"fewer parts", [](BackupRequest &r) { r.backup_env = false; }, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.change);
    fs::remove_all(history);
    fs::create_directories(history);
    request.backup_env = true;
    write_file(shared, R"({"Shared for All Computers": {"Preferences": {"Units": 1}}})");
    Result<KeptBackupOutcome> first = run(std::nullopt);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->written);
    c.make(request);
    Result<KeptBackupOutcome> second = run(std::nullopt);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->written.has_value(), c.written);
    EXPECT_EQ(names_in(history).size(), c.written ? 2u : 1u);
    if (!c.written) {
      EXPECT_EQ(second->to_json().at("skipped"), true);
      EXPECT_EQ(second->unchanged_since, first->written->path);
    }
  }
}

// The history a user picks from: the same archives the kept history counts, newest first, each
// with what the list shows of it.
TEST_F(HistoryTest, TheHistoryListsThisProgramsArchivesOfTheVersionNewestFirst) {
  fill_history(history);
  test::write_zip(history / "photos.zip", {{"a.jpg", "not a backup"}});
  json described = manifest_of("Tallpine Sync", "2024", "2022-05-01T08:30:00+08:00");
  described["description"] = "升级前\n的备份";
  described["payload"]["has_env"] = false;
  write_archive(history / "described.tarn", described);

  Result<std::vector<KeptArchive>> listed = backup_history(history, "2024");
  ASSERT_TRUE(listed.ok()) << listed.error();
  const struct {
    const char *name;
    const char *created_at;
    const char *description;
    bool env;
  } expected[] = {
      {"described.tarn", "2022-05-01T08:30:00+08:00", "升级前\n的备份", false},
      {"a_newer.tarn", "2021-01-01T03:00:00+00:00", "", true},
      {"b_older.tarn", "2021-01-01T10:00:00+08:00", "", true},
      {"z_oldest.tarn", "2020-06-01T09:00:00+08:00", "", true},
  };
  ASSERT_EQ(listed->size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const KeptArchive &archive = (*listed)[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(archive.path, history / expected[i].name);
    EXPECT_EQ(archive.created_at, expected[i].created_at);
    EXPECT_EQ(archive.description, expected[i].description);
    EXPECT_EQ(archive.bytes, fs::file_size(archive.path));
    EXPECT_TRUE(archive.has_plugins && archive.has_shortcuts);
    EXPECT_EQ(archive.has_env, expected[i].env);
  }
}

TEST_F(HistoryTest, AHistoryThatCannotBeReadIsAFailureAndAnEmptyOneIsNot) {
  write_file(dir / "a file", "not a folder");
  const fs::path unlistable = dir / "unlistable";
  fs::create_directories(unlistable);
  platform::ScopedFaultHook hook(
      [&](platform::FsOp op, const fs::path &path) -> std::optional<std::error_code> {
        if (op == platform::FsOp::ListDirectory && path == unlistable) {
          return std::make_error_code(std::errc::permission_denied);
        }
        return std::nullopt;
      });
  const struct {
    const char *label;
    fs::path folder;
    const char *version;
    const char *failure; // how its text begins; nullptr for an empty history
  } cases[] = {
      {"an empty folder", history, "2024", nullptr},
      {"a missing folder", dir / "missing", "2024", "无法读取备份文件夹"},
      {"a file", dir / "a file", "2024", "无法读取备份文件夹"},
      {"an unreadable folder", unlistable, "2024", "无法读取备份文件夹"},
      {"no version name", history, "../2024", "无效的 SketchUp 版本"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Result<std::vector<KeptArchive>> listed = backup_history(c.folder, c.version);
    if (c.failure == nullptr) {
      ASSERT_TRUE(listed.ok()) << listed.error();
      EXPECT_TRUE(listed->empty());
    } else {
      ASSERT_FALSE(listed.ok());
      EXPECT_TRUE(listed.error().starts_with(c.failure)) << listed.error();
    }
  }
}

// Archives of earlier versions record no digest: nothing can show that the version is
// unchanged since them.
TEST_F(HistoryTest, AnArchiveWithoutADigestIsNeverTakenForUnchanged) {
  write_archive(history / "old.tarn", manifest_of("Tallpine Sync", "2024", "2021-01-01T03:00:00Z"));
  Result<KeptBackupOutcome> made = run(std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(made->written);
}

} // namespace
} // namespace tarn
