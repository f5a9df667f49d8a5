/*
 * Tests create_backup, which packs plugins, templates, styles and preference extracts into a
 * zip-format archive, and find_default_template, which picks the default template from the private
 * preferences. The BackupTest fixture installs a data tree for version 2024 under a temporary
 * folder and points a BackupRequest at an output folder. Its helpers run the backup, read the raw
 * headers back to check the fixed format, and read the entries back by name. Parameterised suites
 * cover stored versus deflated archives, file-system faults injected through a hook, and the
 * default-template rules. The failure tests check that the earlier archive is kept and that no
 * partial file is left in the output folder.
 */
#include "archive/backup_writer.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "support/test_support.h"
#include "support/zip_inspect.h"
#include "json/json_parse.h"
#include "json/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <stop_token>
#include <unistd.h>

namespace tarn {
namespace {

using nlohmann::json;
using test::PrintTo;
using test::random_bytes;
using test::read_file;
using test::SuFixture;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Checks that every byte is below 0x80, which decides whether an entry name must carry the UTF-8
// flag. The cast matters: where char is signed, the bytes of a UTF-8 name would be negative and
// would pass. An empty string counts as ASCII.
bool is_ascii(const std::string &text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lists one level only, as a set, so tests can compare the output folder's exact contents without
// regard to order; any leftover partial file shows up as an extra name. directory_iterator throws
// if the folder is missing.
std::set<std::string> folder_names(const fs::path &folder) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The fixture holds one request per test; tests change its fields before calling run or
// expect_success.
class BackupTest : public ::testing::Test {
protected:
  // The su fixture is built from dir, which works only because dir is declared before su. The
  // description mixes non-ASCII text and quotes so the manifest's JSON escaping is exercised. The
  // part switches keep their defaults, and the all-parts-off test relies on that.
  BackupTest() : su(dir / "data") {
    su.install("2024");
    fs::create_directories(dir / "out");
    request.su_version = "2024";
    request.output_path = output.string();
    request.creator_version = "0.5.6";
    request.description = "说明 \"quoted\"";
  }

  fs::path roaming() const { return su.roaming("2024"); }
  fs::path local() const { return su.local("2024"); }
  fs::path plugins() const { return roaming() / "Plugins"; }

  // Returns the raw result unchecked, so failure tests can inspect the error kind and text.
  Result<BackupOutcome> run() { return create_backup(request); }

  // Answers the counts the run says it recorded.
  BackupOutcome expect_success() {
    auto result = run();
    EXPECT_TRUE(result.ok()) << result.error();
    // The failure has already been reported, so this hands back an empty outcome and lets the test
    // continue.
    if (!result) {
      return {};
    }
    EXPECT_EQ(result->path, output);
    return *result;
  }

  // Checks every header field the format fixes and that standard readers accept the
  // archive; answers the entry names in archive order.
  std::vector<std::string> expect_well_formed(bool compressed) {
    // Reads both the central and the local headers, so each field can be checked for agreement
    // between the two copies.
    test::RawArchive raw = test::read_raw_archive(output);
    EXPECT_EQ(raw.comment, "");
    std::vector<std::string> names;
    for (const test::RawEntry &entry : raw.entries) {
      SCOPED_TRACE(entry.name);
      names.push_back(entry.name);
      EXPECT_EQ(entry.method, compressed ? 8 : 0);
      EXPECT_EQ(entry.local_method, entry.method);
      // Every entry must carry the first entry's time and date, so one timestamp is taken for the
      // whole run.
      EXPECT_EQ(entry.time, raw.entries.front().time);
      EXPECT_EQ(entry.date, raw.entries.front().date);
      EXPECT_EQ(entry.local_time, entry.time);
      EXPECT_EQ(entry.local_date, entry.date);
      // For example, "Plugins/a.rb" expects no flag, while "Plugins/sub/中文.rb" expects 0x0800 in
      // both headers.
      std::uint16_t utf8_flag = is_ascii(entry.name) ? 0 : 0x0800;
      EXPECT_EQ(entry.flags & 0x0800, utf8_flag);
      EXPECT_EQ(entry.local_flags & 0x0800, utf8_flag);
      EXPECT_EQ(entry.flags & 0x0009, 0) << "no encryption, no data descriptor";
      EXPECT_EQ(entry.made_by >> 8, 3) << "made on Unix";
      // The upper 16 bits hold the Unix mode 0100644, a regular file readable by all. It is the
      // same for every entry, whatever the source file's permissions.
      EXPECT_EQ(entry.external_attributes, 0100644u << 16);
      EXPECT_EQ(entry.extra, "");
      EXPECT_EQ(entry.local_extra, "");
      EXPECT_EQ(entry.comment, "");
      EXPECT_EQ(entry.local_name, entry.name);
      EXPECT_FALSE(entry.name.ends_with("/")) << "no directory entries";
    }
    // An empty text means the standard readers accepted the archive.
    EXPECT_EQ(test::standard_reader_complaints(output), "");
    return names;
  }

  // The map is keyed by name, so it loses archive order; order checks belong to
  // expect_well_formed.
  std::map<std::string, std::string> contents() {
    std::map<std::string, std::string> result;
    for (auto &[name, content] : test::read_entries(output)) {
      result[name] = std::move(content);
    }
    return result;
  }

  // Keep this first: su and output are both built from it, and members are initialised in
  // declaration order.
  TempDir dir;
  SuFixture su;
  fs::path output = dir / "out" / "backup.tarn";
  BackupRequest request;
};

// The bool parameter switches compression, which decides whether method 8 or method 0 is expected.
class FullBackupTest : public BackupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FullBackupTest, HoldsEveryPartInOrderWithFilesUnchanged) {
  const bool compressed = GetParam();
  request.use_compression = compressed;
  request.backup_plugins = request.backup_shortcuts = request.backup_env = true;

  write_file(plugins() / "a.rb", "puts 'a'\n");
  write_file(plugins() / "sub" / "中文.rb", "# 中文\n");
  write_file(plugins() / "sub" / "deep" / "icon.png", random_bytes(300'000, 1));
  write_file(plugins() / "big.bin", random_bytes(3'000'000, 2)); // many read chunks
  // An empty file still gets an entry, as does the hidden file below.
  write_file(plugins() / "empty.rb", "");
  write_file(plugins() / ".hidden.rb", "hidden");
  // Built-in names are left out, both as files and as folders. SU_Trimble_Connect is left out
  // despite its case, while su_sandbox_tools below is kept, so only a whole name counts, not a
  // prefix.
  write_file(plugins() / "su_sandbox.rb", "built-in");
  write_file(plugins() / "su_pcp.hash", "built-in");
  write_file(plugins() / "su_sandbox" / "x.rb", "inside a built-in folder");
  write_file(plugins() / "SU_Trimble_Connect" / "y.rb", "inside a built-in folder");
  write_file(plugins() / "su_sandbox_tools" / "t.rb", "not built-in");
  // Empty folders give no entries, since the archive has no directory entries.
  fs::create_directories(plugins() / "empty_folder" / "deeper");
  write_file(dir / "elsewhere" / "target.rb", "through a link");
  write_file(dir / "elsewhere" / "folder" / "x.rb", "not entered");
  // A link to a file is stored with its target's bytes under the link's own name. A link to a
  // folder gives no entry.
  fs::create_symlink(dir / "elsewhere" / "target.rb", plugins() / "linked.rb");
  fs::create_directory_symlink(dir / "elsewhere" / "folder", plugins() / "linkdir");

  fs::path templates = roaming() / "Templates";
  // Templates keep .skp in any case and in subfolders. A bare ".skp" and the .skb file stay out.
  // Styles keep .style in any case but not .txt.
  write_file(templates / "A.SKP", random_bytes(5000, 3));
  write_file(templates / "Office.skp", "office");
  write_file(templates / ".skp", "no extension");
  write_file(templates / "a.skb", "backup file");
  write_file(templates / "Work" / "b.skp", "work");
  fs::path styles = roaming() / "Styles";
  write_file(styles / "x.style", "x");
  write_file(styles / "y.STYLE", "y");
  write_file(styles / "z.txt", "z");

  // The top-level "Other" key is dropped from the shared extract; the two named sections are kept
  // whole.
  write_file(roaming() / "SharedPreferences.json",
             R"({"Windows Only": {"Settings": {"Num_Shortcuts": 1, "K": "v"}},
                 "Shared for All Computers": {"Preferences": {"P": true}}, "Other": 1})");
  // In the private extract, RecentFiles and the DefaultTemplate key are dropped while Extensions
  // and UILanguage stay. The template's folder differs from Templates, but its file name
  // Office.skp still matches there.
  write_file(local() / "PrivatePreferences.json",
             R"({"This Computer Only": {"Extensions": {"e": 1}, "RecentFiles": {"lang": 1},
                 "Preferences": {"DefaultTemplate24": "C:\\Other\\Office.skp", "UILanguage": "zh"}}})");

  const BackupOutcome made = expect_success();
  std::vector<std::string> names = expect_well_formed(compressed);

  std::set<std::string> excluded = {"Plugins/su_sandbox.rb",   "Plugins/su_pcp.hash",
                                    "Plugins/su_sandbox/x.rb", "Plugins/SU_Trimble_Connect/y.rb",
                                    "Plugins/linkdir",         "Templates/.skp",
                                    "Templates/a.skb",         "Styles/z.txt"};
  // The manifest comes first, then the private extract, then the shared one, then each folder's
  // files in walk order.
  std::vector<std::string> expected = {"manifest.json", "tarn_private_prefs.json",
                                       "tarn_shared_prefs.json"};
  // walk_order gives the order the writer is expected to visit files in; excluded names are
  // removed from it.
  for (auto [folder, prefix] : {std::pair{plugins(), "Plugins"}, std::pair{templates, "Templates"},
                                std::pair{styles, "Styles"}}) {
    for (const std::string &name : test::walk_order(folder, prefix)) {
      if (!excluded.contains(name)) {
        expected.push_back(name);
      }
    }
  }
  EXPECT_EQ(names, expected);

  auto stored = contents();
  // The prefix lengths 8, 10 and 7 strip "Plugins/", "Templates/" and "Styles/" to give the path
  // inside each folder.
  for (const std::string &name : expected) {
    if (name.starts_with("Plugins/")) {
      EXPECT_EQ(stored[name], read_file(plugins() / name.substr(8))) << name;
    } else if (name.starts_with("Templates/")) {
      EXPECT_EQ(stored[name], read_file(templates / name.substr(10))) << name;
    } else if (name.starts_with("Styles/")) {
      EXPECT_EQ(stored[name], read_file(styles / name.substr(7))) << name;
    }
  }

  json manifest = json::parse(stored["manifest.json"]);
  // The stored text must match the program's own formatting byte for byte, not just parse to the
  // same value.
  EXPECT_EQ(stored["manifest.json"], to_json_text(manifest)) << "the program's JSON text form";
  // This allows a local offset and an optional fraction of 3, 6 or 9 digits.
  EXPECT_TRUE(std::regex_match(
      manifest["created_at"].get<std::string>(),
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
      << manifest["created_at"];
  // Varying and derived fields are removed one by one, so the rest can be compared against fixed
  // JSON.
  manifest.erase("created_at");
  // The digest the run answers is the one recorded.
  EXPECT_EQ(manifest["content_digest"], made.content_digest);
  EXPECT_TRUE(std::regex_match(made.content_digest, std::regex("sha256:[0-9a-f]{64}")))
      << made.content_digest;
  manifest.erase("content_digest");
  // Each loader at the top of Plugins, with what its folder holds; su_sandbox stays out.
  const json extensions = manifest["extensions"];
  manifest.erase("extensions");
  EXPECT_EQ(extensions.size(), made.plugins_count);
  for (const json &extension : extensions) {
    EXPECT_FALSE(extension["loader"].get<std::string>().starts_with("su_")) << extension;
  }
  EXPECT_EQ(manifest, json::parse(R"({
    "creator": "Tallpine Sync", "creator_version": "0.5.6", "description": "说明 \"quoted\"",
    "su_version": "2024", "version": "1.0",
    "payload": {"default_template": "Office.skp", "env_count": 5, "has_env": true,
                "has_plugins": true, "has_shortcuts": true, "plugins_count": 4,
                "shortcuts_count": 1}})"));
  // The counts are those of the entries written: the loaders at the top of Plugins (a.rb,
  // empty.rb, .hidden.rb, linked.rb; not the built-in su_sandbox.rb), the templates and
  // styles taken, and the shortcuts the extract records.
  EXPECT_EQ(made.plugins_count, 4U);
  // Three templates (A.SKP, Office.skp, Work/b.skp) plus two styles (x.style, y.STYLE) give 5.
  EXPECT_EQ(made.env_count, 5U);
  EXPECT_EQ(made.shortcuts_count, 1U);
  EXPECT_EQ(stored["tarn_private_prefs.json"],
            to_json_text(json::parse(R"({"This Computer Only": {"Extensions": {"e": 1},
                                         "Preferences": {"UILanguage": "zh"}}})")));
  EXPECT_EQ(
      stored["tarn_shared_prefs.json"],
      to_json_text(json::parse(R"({"Windows Only": {"Settings": {"Num_Shortcuts": 1, "K": "v"}},
                                         "Shared for All Computers": {"Preferences": {"P": true}}})")));
}

// Names the two instances after the entry method each one expects.
INSTANTIATE_TEST_SUITE_P(Compression, FullBackupTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Deflate" : "Stored"; });

TEST_F(BackupTest, TheManifestListsTheExtensionsItHolds) {
  request.backup_plugins = true;
  const std::string loader = "e = SketchupExtension.new('Stair Tools', 'stairs/main')\n"
                             "e.version = '1.2'\ne.creator = 'TallPine'\n";
  write_file(plugins() / "stairs.rb", loader);
  write_file(plugins() / "Stairs" / "main.rb", "puts 1\n");
  write_file(plugins() / "notes.txt", "n");
  expect_success();
  json expected = json::parse(R"([{"name": "Stair Tools", "version": "1.2",
    "creator": "TallPine", "loader": "stairs.rb", "folder": "Stairs", "files": 2}])");
  // The 7 is the size of "puts 1\n" in Stairs/main.rb. The byte count adds the loader to its
  // folder's file, matching "files": 2. notes.txt is not a loader and gets no record.
  expected[0]["bytes"] = loader.size() + 7;
  EXPECT_EQ(json::parse(contents()["manifest.json"])["extensions"], expected);
}

// The plugin and preferences files exist, but with every part off, none of them is taken.
TEST_F(BackupTest, AllPartsOffHoldsTheManifestAlone) {
  write_file(plugins() / "a.rb", "a");
  write_file(local() / "PrivatePreferences.json", R"({"This Computer Only": {"P": {"lang": 1}}})");
  expect_success();
  EXPECT_EQ(expect_well_formed(false), std::vector<std::string>{"manifest.json"});
  EXPECT_EQ(json::parse(contents()["manifest.json"])["extensions"], json::array());
  json payload = json::parse(contents()["manifest.json"])["payload"];
  // Nothing was written, so nothing is counted.
  EXPECT_EQ(payload, json::parse(R"({"env_count": 0, "has_env": false, "has_plugins": false,
      "has_shortcuts": false, "plugins_count": 0, "shortcuts_count": 0})"));
}

// The shared section's Preferences is a number, not an object, so nothing is kept. The extract is
// still written as "{}". The private extract is not written.
TEST_F(BackupTest, OnlyShortcutsWritesTheSharedExtractEvenWhenEmpty) {
  request.backup_shortcuts = true;
  write_file(local() / "PrivatePreferences.json", R"({"This Computer Only": {"P": {"lang": 1}}})");
  write_file(roaming() / "SharedPreferences.json",
             R"({"Shared for All Computers": {"Preferences": 1}})");
  expect_success();
  EXPECT_EQ(expect_well_formed(false),
            (std::vector<std::string>{"manifest.json", "tarn_shared_prefs.json"}));
  EXPECT_EQ(contents()["tarn_shared_prefs.json"], "{}");
}

// A byte-order mark before the shared JSON and a trailing comma in the private JSON both fail
// parsing. Each extract is then left out, yet the run still succeeds.
TEST_F(BackupTest, UnparsablePreferencesLeaveTheirExtractOut) {
  request.backup_plugins = request.backup_shortcuts = request.backup_env = true;
  write_file(roaming() / "SharedPreferences.json", "\xEF\xBB\xBF{}");
  write_file(local() / "PrivatePreferences.json", R"({"a": 1,})");
  expect_success();
  EXPECT_EQ(expect_well_formed(false), std::vector<std::string>{"manifest.json"});
}

// No tree was installed for 2030, so every part finds nothing and the run still succeeds.
TEST_F(BackupTest, AVersionWithoutFoldersGivesTheManifestAlone) {
  request.su_version = "2030";
  request.backup_plugins = request.backup_shortcuts = request.backup_env = true;
  expect_success();
  EXPECT_EQ(expect_well_formed(false), std::vector<std::string>{"manifest.json"});
}

// Here the data root itself sits under a folder named su_sandbox. Even the user's own mine.rb then
// yields no entry.
TEST(BackupRuleTest, PluginsBelowABuiltinNamedFolderYieldNoEntries) {
  TempDir dir;
  SuFixture su(dir / "su_sandbox");
  su.install("2024");
  write_file(su.roaming("2024") / "Plugins" / "mine.rb", "mine");
  BackupRequest request;
  request.su_version = "2024";
  request.backup_plugins = true;
  request.output_path = (dir / "b.tarn").string();
  ASSERT_TRUE(create_backup(request).ok());
  for (const auto &[name, content] : test::read_entries(dir / "b.tarn")) {
    EXPECT_FALSE(name.starts_with("Plugins/")) << name;
  }
}

TEST_F(BackupTest, EntriesCarryTheUtcTimeOfTheRunNotLocalTime) {
  // A zone eight hours from UTC makes local and UTC times differ, so a stored local time would
  // fail the check.
  test::ScopedZone zone("Asia/Shanghai");
  request.backup_plugins = true;
  write_file(plugins() / "a.rb", "a");
  // DOS times tick every two seconds, so the run may cross one tick; the stored stamp must equal
  // the one taken before or the one taken after.
  DosDateTime before = dos_date_time_utc(std::chrono::system_clock::now());
  expect_success();
  DosDateTime after = dos_date_time_utc(std::chrono::system_clock::now());
  for (const test::RawEntry &entry : test::read_raw_archive(output).entries) {
    DosDateTime stored{entry.time, entry.date};
    EXPECT_TRUE(stored == before || stored == after)
        << entry.name << ": " << stored.date << " " << stored.time;
  }
}

TEST_F(BackupTest, AnEarlierArchiveIsReplacedOnSuccess) {
  write_file(output, "an earlier archive");
  expect_success();
  EXPECT_EQ(expect_well_formed(false), std::vector<std::string>{"manifest.json"});
  // Only the archive remains, so no temporary file was left after the rename.
  EXPECT_EQ(folder_names(dir / "out"), std::set<std::string>{"backup.tarn"});
}

// A partial archive is another run's while someone holds its lock, whatever process id its name
// carries: the systems give a gone process's id to new ones.
TEST_F(BackupTest, PartialArchivesNobodyHoldsAreRemovedHeldOnesStay) {
  // This process is alive, yet a file named with its id and not locked still counts as abandoned.
  const std::string alive = std::to_string(::getpid());
  const std::vector<std::string> abandoned = {".tarn-" + alive + "-0-123.part",
                                              ".tarn-999999999-4-5.part"};
  const std::string held = ".tarn-" + alive + "-1-7.part";
  // Names that only look alike, and a folder of the pattern.
  const std::vector<std::string> others = {".tarn-1x-0-1.part", ".tarn-12-0.part",
                                           ".tarn-12-0-1.part.bak", "tarn-12-0-1.part"};
  for (const std::string &name : abandoned) {
    write_file(dir / "out" / name, std::string(1000, 'x'));
  }
  write_file(dir / "out" / held, "held");
  for (const std::string &name : others) {
    write_file(dir / "out" / name, "keep");
  }
  // A folder with a matching name stays, so only files are removed.
  fs::create_directories(dir / "out" / ".tarn-12-1-1.part");
  // The lock lasts until writer is destroyed at the end of the test, so it is still held
  // throughout the run.
  platform::LockAttempt writer =
      platform::try_lock_file(dir / "out" / held, platform::LockedFile::Written);
  ASSERT_EQ(writer.outcome, platform::LockOutcome::Locked);

  expect_success();

  std::set<std::string> expected(others.begin(), others.end());
  expected.insert({held, ".tarn-12-1-1.part", output.filename().string()});
  EXPECT_EQ(folder_names(dir / "out"), expected);
}

// Cancelled before it starts, or as it packs the first file of three pieces: nothing is left in
// the output's folder but what was there.
TEST_F(BackupTest, ACancelledBackupLeavesTheOutputFolderAsItWas) {
  request.backup_plugins = true;
  write_file(plugins() / "big.bin", random_bytes(3'000'000, 6));
  const std::string earlier = random_bytes(10'000, 7);
  for (bool before_the_run : {true, false}) {
    SCOPED_TRACE(before_the_run ? "before the run" : "as the first file is packed");
    // The earlier archive is rewritten on each pass, so each pass checks that it survives.
    write_file(output, earlier);
    std::stop_source stop;
    if (before_the_run) {
      stop.request_stop();
    }
    request.stop = stop.get_token();
    // Told at once as the first piece goes into the archive, the part beginning.
    std::uint64_t packed_when_stopped = 0;
    // The first plugins update asks for the stop and records how far packing had got. On the first
    // pass the stop is already set, so nothing is recorded.
    request.progress = [&](const ProgressUpdate &update) {
      if (update.part == progress_part::plugins && !stop.stop_requested()) {
        packed_when_stopped = update.bytes_done;
        stop.request_stop();
      }
    };
    auto result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().kind(), kBackupCancelled);
    // Fewer than the file's 3,000,000 bytes were packed, so the stop took effect before the first
    // file was finished.
    EXPECT_LT(packed_when_stopped, 3'000'000u);
    EXPECT_EQ(read_file(output), earlier);
    EXPECT_EQ(folder_names(dir / "out"), std::set<std::string>{"backup.tarn"});
  }
}

// Without its digest a run could neither record what it holds nor tell whether anything
// changed: it fails, offers no digest to compare, and writes nothing.
TEST_F(BackupTest, ADigestTheSystemCannotMakeFailsTheRunAndWritesNothing) {
  request.backup_plugins = true;
  write_file(plugins() / "a.rb", "a");
  write_file(output, "an earlier archive");
  bool offered = false;
  // The assignment yields true, so a call both records the offer and asks to skip; offered must
  // stay false.
  request.skip_when = [&](const std::string &) { return offered = true; };
  // While this object lives, digests fail with the given text, which must end the run's error.
  platform::ScopedDigestFailure failure("no provider");
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().kind(), platform::kDigestFailed);
  EXPECT_TRUE(result.error().ends_with("no provider")) << result.error();
  EXPECT_FALSE(offered);
  EXPECT_EQ(read_file(output), "an earlier archive");
  EXPECT_EQ(folder_names(dir / "out"), std::set<std::string>{"backup.tarn"});
}

TEST_F(BackupTest, AnArchiveSavedInsidePluginsDoesNotTakeItselfIn) {
  request.backup_plugins = true;
  write_file(plugins() / "a.rb", "a");
  output = plugins() / "backup.tarn";
  request.output_path = output.string();
  expect_success();
  EXPECT_EQ(expect_well_formed(false),
            (std::vector<std::string>{"manifest.json", "tarn_private_prefs.json", "Plugins/a.rb"}));
}

// The system's text for a missing folder is passed through unchanged, and nothing appears in the
// out folder.
TEST_F(BackupTest, AMissingOutputFolderFailsWithTheSystemTextAndCreatesNothing) {
  output = dir / "out" / "missing" / "backup.tarn";
  request.output_path = output.string();
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            platform::error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  EXPECT_TRUE(folder_names(dir / "out").empty());
}

// The existing folder at the output path stays; the run fails with the system's text for a
// directory.
TEST_F(BackupTest, AnOutputPathThatIsAFolderFailsBeforeWriting) {
  fs::create_directories(output);
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), platform::error_text(std::make_error_code(std::errc::is_a_directory)));
  EXPECT_EQ(folder_names(dir / "out"), std::set<std::string>{"backup.tarn"});
}

TEST_F(BackupTest, AReadOnlyEarlierArchiveIsNotReplaced) {
  // Root ignores file permissions, so the check cannot hold there.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind root";
  }
  write_file(output, "an earlier archive");
  fs::permissions(output, fs::perms::owner_read);
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            platform::error_text(std::make_error_code(std::errc::permission_denied)));
  EXPECT_EQ(read_file(output), "an earlier archive");
}

TEST_F(BackupTest, MissingDataFoldersFailBeforeTouchingTheOutput) {
  // The existing archive is checked at the end, showing these failures come before the output is
  // touched.
  write_file(output, "an earlier archive");
  // Without the variables, the Wine prefix would stand in; take that away too.
  test::ScopedEnv no_prefix("WINEPREFIX", std::nullopt);
  test::ScopedEnv no_home("HOME", std::nullopt);
  {
    // Inside this block only APPDATA is missing. Once the block ends it returns, so the second run
    // lacks only LOCALAPPDATA.
    test::ScopedEnv no_roaming("APPDATA", std::nullopt);
    auto result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "无法找到系统 Roaming 目录");
  }
  {
    test::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
    auto result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "无法找到系统 Local 目录");
  }
  EXPECT_EQ(read_file(output), "an earlier archive");
  EXPECT_EQ(folder_names(dir / "out"), std::set<std::string>{"backup.tarn"});
}

// A failure injected partway through a run, and the text the user must see.
struct FaultCase {
  const char *label;
  platform::FsOp op;
  const char *path_part; // the fault hits paths containing this
  int nth;               // and only the nth such call (1-based)
  // The system error the hook returns at the chosen call.
  std::errc error;
  bool archive_failure; // reported as a failure to finish the archive
};

class BackupFaultTest : public BackupTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BackupFaultTest, KeepsTheEarlierArchiveAndLeavesNothingBehind) {
  const FaultCase &fault = GetParam();
  request.backup_plugins = request.backup_env = true;
  request.use_compression = true;
  write_file(plugins() / "a.rb", "a");
  write_file(plugins() / "big.bin", random_bytes(3'000'000, 4)); // three pieces
  write_file(plugins() / "z.txt", "z"); // no loader: the backup alone opens it
  write_file(roaming() / "Templates" / "t.skp", "t");
  const std::string earlier = random_bytes(10'000, 5);
  write_file(output, earlier);

  // Counts only the calls matching the operation and path.
  int calls = 0;
  platform::ScopedFaultHook hook(
      [&](platform::FsOp op, const fs::path &path) -> std::optional<std::error_code> {
        // Thanks to short-circuiting, only matching calls raise the count. Exactly the nth one
        // fails; later matches go through.
        if (op == fault.op && path.string().find(fault.path_part) != std::string::npos &&
            ++calls == fault.nth) {
          return std::make_error_code(fault.error);
        }
        return std::nullopt;
      });
  auto result = run();
  ASSERT_FALSE(result.ok());
  // Guards against a case passing because its fault never fired.
  ASSERT_GE(calls, fault.nth) << "the fault was never reached";
  std::string system_text = platform::error_text(std::make_error_code(fault.error));
  // Archive failures carry a fixed prefix followed by the system text; all other faults give the
  // system text alone.
  if (fault.archive_failure) {
    EXPECT_TRUE(result.error().starts_with("写入压缩包失败: ")) << result.error();
    EXPECT_TRUE(result.error().ends_with(system_text)) << result.error();
  } else {
    EXPECT_EQ(result.error(), system_text);
  }
  EXPECT_EQ(read_file(output), earlier);
  EXPECT_EQ(folder_names(dir / "out"), std::set<std::string>{"backup.tarn"});
}

// The second read of big.bin falls inside the file's three pieces. The ".tarn-" cases target the
// partial archive in the output folder. The rename case fails moving the partial file into place,
// and the earlier archive must still be intact.
INSTANTIATE_TEST_SUITE_P(
    Faults, BackupFaultTest,
    ::testing::Values(FaultCase{"ReadFailsMidwayThroughAFile", platform::FsOp::Read, "big.bin", 2,
                                std::errc::io_error, false},
                      FaultCase{"SourceFileCannotBeOpened", platform::FsOp::OpenRead, "z.txt", 1,
                                std::errc::permission_denied, false},
                      FaultCase{"TemplateCannotBeOpened", platform::FsOp::OpenRead, "t.skp", 1,
                                std::errc::permission_denied, false},
                      FaultCase{"OutputCannotBeCreated", platform::FsOp::OpenWrite, "out", 1,
                                std::errc::permission_denied, false},
                      FaultCase{"ArchiveWriteFails", platform::FsOp::Write, ".tarn-", 2,
                                std::errc::no_space_on_device, true},
                      FaultCase{"ArchiveFlushFails", platform::FsOp::Flush, ".tarn-", 1,
                                std::errc::io_error, true},
                      FaultCase{"RenameIntoPlaceFails", platform::FsOp::Rename, ".tarn-", 1,
                                std::errc::permission_denied, false}));

struct TemplateCase {
  const char *label;
  const char *preferences; // the "Preferences" object
  std::vector<const char *> files;
  // An empty value means no default template is expected.
  std::optional<std::string> expected;
};

class DefaultTemplateTest : public ::testing::TestWithParam<TemplateCase> {};

// The case's Preferences text is spliced into a private preferences file. Work is always created,
// so a folder by that name exists for the folder case.
TEST_P(DefaultTemplateTest, FindsTheLastNamedFileDirectlyInTemplates) {
  TempDir dir;
  write_file(dir / "local" / "PrivatePreferences.json",
             std::string(R"({"This Computer Only": {"Preferences": )") + GetParam().preferences +
                 "}}");
  fs::create_directories(dir / "Templates" / "Work");
  for (const char *file : GetParam().files) {
    write_file(dir / "Templates" / file, "skp");
  }
  EXPECT_EQ(find_default_template(dir / "local", dir / "Templates"), GetParam().expected);
}

// Taken together, LaterKeyWins and LaterKeyWithoutFileKeepsEarlier show that text order does not
// decide. DefaultTemplate24 beats DefaultTemplate23 whichever comes first, unless its file is
// missing. Only the last path component counts, after trailing slashes and backslashes or a drive
// prefix are stripped. The result must name a file directly inside Templates.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultTemplateTest,
    ::testing::Values(
        TemplateCase{"OtherFolderSameName",
                     R"({"DefaultTemplate24": "C:\\Other\\Office.skp"})",
                     {"Office.skp"},
                     "Office.skp"},
        TemplateCase{"NoSuchFile", R"({"DefaultTemplate24": "C:\\Other\\Office.skp"})", {}, {}},
        TemplateCase{"LaterKeyWins",
                     R"({"DefaultTemplate24": "B.skp", "DefaultTemplate23": "x/A.skp"})",
                     {"A.skp", "B.skp"},
                     "B.skp"},
        TemplateCase{"LaterKeyWithoutFileKeepsEarlier",
                     R"({"DefaultTemplate23": "A.skp", "DefaultTemplate24": "gone.skp"})",
                     {"A.skp"},
                     "A.skp"},
        TemplateCase{"NonStringValuesIgnored",
                     R"({"DefaultTemplate24": 5, "DefaultTemplateX": {"a": "A.skp"}})",
                     {"A.skp"},
                     {}},
        TemplateCase{"KeyCaseCounts", R"({"defaultTemplate24": "A.skp"})", {"A.skp"}, {}},
        TemplateCase{"TrailingSeparatorsIgnored",
                     R"({"DefaultTemplate": "C:/T/A.skp\\/"})",
                     {"A.skp"},
                     "A.skp"},
        TemplateCase{"DriveRelative", R"({"DefaultTemplate": "C:A.skp"})", {"A.skp"}, "A.skp"},
        TemplateCase{"NulInName", R"({"DefaultTemplate": "A.skp\u0000.txt"})", {"A.skp"}, {}},
        TemplateCase{"OnlyADrive", R"({"DefaultTemplate": "C:\\"})", {}, {}},
        TemplateCase{"DotDot", R"({"DefaultTemplate": "C:\\Templates\\Work\\.."})", {}, {}},
        TemplateCase{"AFolderIsNotATemplate", R"({"DefaultTemplate": "Work"})", {}, {}},
        TemplateCase{"SubFolderFileCannotBeDefault",
                     R"({"DefaultTemplate": "Work\\A.skp"})",
                     {"Work/A.skp"},
                     {}},
        TemplateCase{"PreferencesNotAnObject", R"(["A.skp"])", {"A.skp"}, {}}));

// The trailing comma makes the whole file unreadable, so even an existing A.skp is not chosen.
TEST(DefaultTemplateTest, StrictParsingRejectsATrailingComma) {
  TempDir dir;
  write_file(dir / "PrivatePreferences.json",
             R"({"This Computer Only": {"Preferences": {"DefaultTemplate": "A.skp",}}})");
  write_file(dir / "Templates" / "A.skp", "skp");
  EXPECT_EQ(find_default_template(dir.path(), dir / "Templates"), std::nullopt);
}

} // namespace
} // namespace tarn
