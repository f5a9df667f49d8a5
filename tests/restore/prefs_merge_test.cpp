/*
 * Tests how restore folds preference text taken from an archive into a PreferenceTarget, which is
 * an object plus a changed flag, and how preference files are loaded and written. Each merge test
 * builds a target with target_of, calls one merge or setter, then compares the whole resulting
 * object and the flag. The load tests read files from a temporary folder into a target and check
 * the start of the failure text. The write tests check the bytes written and, with injected
 * file-system faults, that the old file survives intact.
 */
#include "restore/prefs_merge.h"

#include "platform/fs.h"
#include "support/test_support.h"
#include "json/json_text.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace {

using nlohmann::json;

// Every target starts with changed false, so each test can see whether the call under test set the
// flag itself.
PreferenceTarget target_of(json object) { return PreferenceTarget{std::move(object), false}; }

// Extensions is replaced as one value, so old_ext disappears and shared takes the extract's 3.
// Preferences is merged member by member: UILanguage becomes zh-CN, LocaleList is added, and Units
// 2 stays because the extract has none.
TEST(MergeExtensionSettings, ReplacesExtensionsWholeAndKeepsOtherSectionMembers) {
  PreferenceTarget target = target_of({{"This Computer Only",
                                        {{"Extensions", {{"old_ext", 1}, {"shared", 1}}},
                                         {"Preferences", {{"UILanguage", "en-US"}, {"Units", 2}}},
                                         {"File Locations", {{"Templates", "D:/T"}}},
                                         {"Other", 5}}},
                                       {"Top", true}});
  // The target lacks a Text section, so it is taken whole. File Locations, Other and the top-level
  // Top are absent from the extract and must come through untouched.
  const std::string extract =
      to_json_text({{"This Computer Only",
                     {{"Extensions", {{"new_ext", 2}, {"shared", 3}}},
                      {"Preferences", {{"UILanguage", "zh-CN"}, {"LocaleList", {"zh", "en"}}}},
                      {"Text", {{"Language", "zh"}}}}}});

  merge_extension_settings(target, extract);

  EXPECT_TRUE(target.changed);
  // nlohmann::json objects compare by key regardless of the order written here, so this literal
  // need not follow the target's order.
  EXPECT_EQ(target.object,
            (json{{"This Computer Only",
                   {{"Extensions", {{"new_ext", 2}, {"shared", 3}}},
                    {"Preferences",
                     {{"LocaleList", {"zh", "en"}}, {"UILanguage", "zh-CN"}, {"Units", 2}}},
                    {"Text", {{"Language", "zh"}}},
                    {"File Locations", {{"Templates", "D:/T"}}},
                    {"Other", 5}}},
                  {"Top", true}}));
}

// A member that is not an object is replaced rather than merged into. The string Preferences
// becomes an object holding only Lang, and the array Extensions is taken as it is.
TEST(MergeExtensionSettings, MakesSectionsObjectsWhereTheyAreNot) {
  PreferenceTarget target = target_of({{"This Computer Only", {{"Preferences", "a string"}}}});
  merge_extension_settings(target, R"({"This Computer Only": {"Preferences": {"Lang": "fr"},
                                       "Extensions": []}})");
  EXPECT_EQ(target.object,
            (json{{"This Computer Only",
                   {{"Extensions", json::array()}, {"Preferences", {{"Lang", "fr"}}}}}}));

  // Even a whole section that is the scalar 3 gives way to an object built from the extract.
  PreferenceTarget scalar = target_of({{"This Computer Only", 3}});
  merge_extension_settings(scalar, R"({"This Computer Only": {"Extensions": "x"}})");
  EXPECT_EQ(scalar.object, (json{{"This Computer Only", {{"Extensions", "x"}}}}));
}

TEST(MergeExtensionSettings, TakesOnlyWhatABackupWouldCarry) {
  const json machine = {{"Extensions", {{"old_ext", 1}}},
                        {"File Locations", {{"Templates", "C:/Users/me/Templates"}}},
                        {"Preferences", {{"UILanguage", "en-US"}, {"Units", 2}}},
                        {"Flag", false}};
  PreferenceTarget target = target_of({{"This Computer Only", machine}});
  // Everything an archive could plant beside the portable settings: machine-specific
  // sections (even with language members), other members of a section, scalars.
  const std::string extract = to_json_text(
      {{"This Computer Only",
        {{"File Locations", {{"Templates", "C:/Users/me/Documents"}, {"Language", "x"}}},
         {"RecentFiles", {{"File0", "evil.skp"}, {"lang", "x"}}},
         {"MainWindow", {{"Locale", "x"}}},
         {"Workspace\\Trays", {{"Language", "x"}}},
         {"Preferences", {{"UILanguage", "zh-CN"}, {"Units", 9}}},
         {"Flag", true},
         {"Plain", "text"}}}});

  merge_extension_settings(target, extract);

  // The expected result is the machine section with a single changed member. Any other member
  // taken from the extract fails the comparison, including Units 9, Flag, Plain and every other
  // section. Extensions keeps old_ext because the extract carries none.
  json expected = machine;
  expected["Preferences"]["UILanguage"] = "zh-CN";
  EXPECT_EQ(target.object, (json{{"This Computer Only", expected}}));
}

// A section that is present but empty still counts as a change: it is created as an empty object
// beside the untouched b.
TEST(MergeExtensionSettings, EmptySectionStillMarksChanged) {
  PreferenceTarget target = target_of({{"b", 1}});
  merge_extension_settings(target, R"({"This Computer Only": {}})");
  EXPECT_TRUE(target.changed);
  EXPECT_EQ(target.object, (json{{"This Computer Only", json::object()}, {"b", 1}}));
}

// Empty text, text that is not JSON, a top-level array, a document without the section, and a
// section that is an array all leave both the object and the flag alone. Streaming the extract
// into each expectation names the failing case.
TEST(MergeExtensionSettings, ExtractsThatSayNothingChangeNothing) {
  for (const char *extract :
       {"", "not json", "[]", R"({"Other": {}})", R"({"This Computer Only": []})"}) {
    PreferenceTarget target = target_of({{"a", 1}});
    merge_extension_settings(target, extract);
    EXPECT_FALSE(target.changed) << extract;
    EXPECT_EQ(target.object, (json{{"a", 1}})) << extract;
  }
}

// A leading byte-order mark and trailing commas inside the array and both objects are tolerated. A
// default-constructed target ends up holding only the merged section.
TEST(MergeExtensionSettings, LenientExtractIsAccepted) {
  PreferenceTarget target;
  merge_extension_settings(target,
                           "\xEF\xBB\xBF{\"This Computer Only\": {\"Extensions\": [1,],},}");
  EXPECT_EQ(target.object, (json{{"This Computer Only", {{"Extensions", {1}}}}}));
}

// Shortcuts replace Windows Only/Settings as one value, so Local, which exists only in the target,
// is lost. Keep and the other section stay.
TEST(MergeShortcuts, ReplacesSettingsWholeAndKeepsTheRest) {
  PreferenceTarget target =
      target_of({{"Windows Only",
                  {{"Settings", {{"Shortcut0", "old"}, {"Local", "only here"}}}, {"Keep", 1}}},
                 {"Shared for All Computers", {{"Preferences", {{"x", 1}}}}}});
  merge_shortcuts(target, R"({"Windows Only": {"Settings": {"Shortcut0": "new"}}})");
  EXPECT_TRUE(target.changed);
  EXPECT_EQ(target.object,
            (json{{"Windows Only", {{"Settings", {{"Shortcut0", "new"}}}, {"Keep", 1}}},
                  {"Shared for All Computers", {{"Preferences", {{"x", 1}}}}}}));
}

// One target is reused across all extracts. None of them carries Windows Only/Settings, the broken
// one included, so the flag stays false each time.
TEST(MergeShortcuts, WithoutSettingsInTheExtractNothingChanges) {
  PreferenceTarget target = target_of({{"Windows Only", {{"Settings", 1}}}});
  for (const char *extract :
       {"", "{}", R"({"Shared for All Computers": {"Preferences": 1}})", "{broken"}) {
    merge_shortcuts(target, extract);
    EXPECT_FALSE(target.changed) << extract;
  }
}

// Shared for All Computers/Preferences is replaced as one value: a and b go and c comes. Other and
// the Windows Only string are left as they were.
TEST(MergeEnvironmentPreferences, ReplacesPreferencesWhole) {
  PreferenceTarget target = target_of(
      {{"Shared for All Computers", {{"Preferences", {{"a", 1}, {"b", 2}}}, {"Other", 3}}},
       {"Windows Only", "not touched"}});
  merge_environment_preferences(target,
                                R"({"Shared for All Computers": {"Preferences": {"c": 3}}})");
  EXPECT_TRUE(target.changed);
  EXPECT_EQ(target.object,
            (json{{"Shared for All Computers", {{"Preferences", {{"c", 3}}}, {"Other", 3}}},
                  {"Windows Only", "not touched"}}));
}

// Here 2024 gives the member DefaultTemplate24, and below 7 gives DefaultTemplate7. The existing
// DefaultTemplate23 and Units stay.
TEST(SetDefaultTemplate, NamesTheMemberAfterTheVersionAndUsesForwardSlashes) {
  PreferenceTarget target = target_of(
      {{"This Computer Only", {{"Preferences", {{"DefaultTemplate23", "keep"}, {"Units", 1}}}}}});
  // The folder and the file name are joined with a forward slash.
  set_default_template(target, "2024", "/home/u/Roaming/SketchUp/Templates", "Plan.skp");
  EXPECT_TRUE(target.changed);
  EXPECT_EQ(target.object,
            (json{{"This Computer Only",
                   {{"Preferences",
                     {{"DefaultTemplate23", "keep"},
                      {"DefaultTemplate24", "/home/u/Roaming/SketchUp/Templates/Plan.skp"},
                      {"Units", 1}}}}}}));

  // On a default target, the section and Preferences are created, and the folder's backslashes
  // become forward slashes.
  PreferenceTarget windows_like;
  set_default_template(windows_like, "7", "C:\\Users\\me\\Templates", "Plan.skp");
  EXPECT_EQ(windows_like.object,
            (json{{"This Computer Only",
                   {{"Preferences", {{"DefaultTemplate7", "C:/Users/me/Templates/Plan.skp"}}}}}}));
}

// A missing file and a file holding an array both load as an empty object, without failure. The
// same target is loaded three times, and each load replaces its object.
TEST(LoadPreferenceTarget, MissingFileIsAnEmptyObjectAndArraysCountAsEmpty) {
  TempDir dir;
  PreferenceTarget target;
  EXPECT_EQ(
      failure_of(load_preference_target(dir / "none.json", failure_texts::private_prefs, target)),
      std::nullopt);
  EXPECT_EQ(target.object, json::object());

  write_file(dir / "array.json", "[1, 2]");
  EXPECT_EQ(
      failure_of(load_preference_target(dir / "array.json", failure_texts::private_prefs, target)),
      std::nullopt);
  EXPECT_EQ(target.object, json::object());

  // The file reader accepts a byte-order mark and trailing commas, as the extract merge does.
  write_file(dir / "lenient.json", "\xEF\xBB\xBF{\"b\": 1, \"a\": [2,],}");
  EXPECT_EQ(
      failure_of(load_preference_target(dir / "lenient.json", failure_texts::shared_prefs, target)),
      std::nullopt);
  EXPECT_EQ(target.object, (json{{"a", {2}}, {"b", 1}}));
}

// The failure_texts argument picks which file the prefix names. A syntax error gives the parse
// prefix. Content the reader rejects before parsing, and a folder in place of the file, give the
// read prefix.
TEST(LoadPreferenceTarget, FailuresNameTheFile) {
  TempDir dir;
  PreferenceTarget target;
  write_file(dir / "bad.json", "{nope");
  auto failure =
      failure_of(load_preference_target(dir / "bad.json", failure_texts::shared_prefs, target));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("解析 Shared 失败: ")) << *failure;

  write_file(dir / "latin1.json", "{\"a\": \"\xe9\"}");
  failure =
      failure_of(load_preference_target(dir / "latin1.json", failure_texts::private_prefs, target));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("读取 Private 失败: ")) << *failure;

  fs::create_directories(dir / "folder.json");
  failure =
      failure_of(load_preference_target(dir / "folder.json", failure_texts::private_prefs, target));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("读取 Private 失败: ")) << *failure;
}

TEST(WritePreferenceFile, WritesTheProgramsJsonFormAndLeavesNoTemporaryFile) {
  TempDir dir;
  // Nested members and a non-ASCII value check that the file holds exactly what to_json_text
  // produces for the object.
  const json object = {{"b", {{"y", 1}, {"x", "\xe4\xb8\xad"}}}, {"a", json::array()}};
  EXPECT_EQ(failure_of(write_preference_file(dir / "SharedPreferences.json", object,
                                             failure_texts::shared_prefs)),
            std::nullopt);
  EXPECT_EQ(read_file(dir / "SharedPreferences.json"), to_json_text(object));
  // Exactly one entry in the folder means the write left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WritePreferenceFile, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const fs::path file = dir / "PrivatePreferences.json";
  write_file(file, "{\"old\": true}");
  // Each of the three file operations is made to fail in turn, with no space on device.
  for (platform::FsOp op : {platform::FsOp::Write, platform::FsOp::Flush, platform::FsOp::Rename}) {
    // The hook returns an error only for the operation chosen for this pass, and nullopt for every
    // other one.
    platform::ScopedFaultHook fault(
        [op](platform::FsOp actual, const fs::path &) -> std::optional<std::error_code> {
          if (actual == op) {
            return std::make_error_code(std::errc::no_space_on_device);
          }
          return std::nullopt;
        });
    Status written = write_preference_file(file, {{"new", true}}, failure_texts::private_prefs);
    EXPECT_FALSE(written.ok());
    // Whichever step fails, the file still holds the old text and no extra entry remains in the
    // folder.
    EXPECT_EQ(read_file(file), "{\"old\": true}");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

} // namespace
} // namespace tarn::test
