#include "archive/prefs_snapshot.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

using nlohmann::json;
using tarn::test::PrintTo;
using test::TempDir;
using test::write_file;

struct PrivateCase {
  const char *label;
  const char *source;
  const char *extract; // JSON, or nullptr for no extract
};

class PrivateSnapshotTest : public ::testing::TestWithParam<PrivateCase> {};

TEST_P(PrivateSnapshotTest, KeepsExtensionsAndLanguageMembers) {
  TempDir dir;
  write_file(dir / "PrivatePreferences.json", GetParam().source);
  auto extract = snapshot_private_prefs(dir.path());
  if (GetParam().extract == nullptr) {
    EXPECT_FALSE(extract) << extract->dump();
  } else {
    ASSERT_TRUE(extract);
    EXPECT_EQ(*extract, json::parse(GetParam().extract));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateSnapshotTest,
    ::testing::Values(
        PrivateCase{"LanguageMembersOnly",
                    R"({"This Computer Only": {"Preferences": {"UILanguage": "zh-CN", "Units": 2},
                        "Only Units": {"Units": 1},
                        "Mixed": {"Slang": 1, "LANG": 2, "Locale": {"deep": {"x": 1}},
                                  "LanguageList": ["en"], "Other": 3}},
                        "Top": 1})",
                    R"({"This Computer Only": {"Preferences": {"UILanguage": "zh-CN"},
                        "Mixed": {"Slang": 1, "LANG": 2, "Locale": {"deep": {"x": 1}},
                                  "LanguageList": ["en"]}}})"},
        PrivateCase{"ExcludedSectionsNeverAppear",
                    R"({"This Computer Only": {"File Locations": {"Language": "x"},
                        "RecentFiles": {"lang": 1}, "MainWindow": {"lang": 1},
                        "Workspace\\Trays": {"lang": 1}, "Lang": "not an object"}})",
                    R"({"This Computer Only": {}})"},
        PrivateCase{"ExtensionsCopiedWhateverTheirType",
                    R"({"This Computer Only": {"Extensions": ["a", {"b": 1}]}})",
                    R"({"This Computer Only": {"Extensions": ["a", {"b": 1}]}})"},
        PrivateCase{"ExtensionsString", R"({"This Computer Only": {"Extensions": "s"}})",
                    R"({"This Computer Only": {"Extensions": "s"}})"},
        PrivateCase{"NoMachineSection", R"({"Other": {"lang": 1}})",
                    R"({"This Computer Only": {}})"},
        PrivateCase{"MachineSectionNotAnObject", R"({"This Computer Only": "x"})",
                    R"({"This Computer Only": {}})"},
        PrivateCase{"RootNotAnObject", R"([1, 2])", R"({"This Computer Only": {}})"},
        PrivateCase{"ByteOrderMark", "\xEF\xBB\xBF{}", nullptr},
        PrivateCase{"TrailingComma", R"({"This Computer Only": {},})", nullptr},
        PrivateCase{"NotUtf8", "{\"a\": \"\xFF\"}", nullptr}));

TEST(PrivateSnapshotTest, MissingFileGivesNoExtract) {
  TempDir dir;
  EXPECT_FALSE(snapshot_private_prefs(dir.path()));
}

struct SharedCase {
  const char *label;
  bool shortcuts;
  bool env;
  const char *extract;
};

class SharedSnapshotTest : public ::testing::TestWithParam<SharedCase> {};

constexpr const char *kShared = R"({
  "Windows Only": {"Settings": {"Num_Shortcuts": 2, "Shortcut0": "a", "Other": [1]}, "X": 1},
  "Shared for All Computers": {"Preferences": {"b": 2.5}, "Y": 2},
  "Top": 3
})";

TEST_P(SharedSnapshotTest, CopiesTheAskedForMembersWhole) {
  TempDir dir;
  write_file(dir / "SharedPreferences.json", kShared);
  auto extract = snapshot_shared_prefs(dir.path(), GetParam().shortcuts, GetParam().env);
  ASSERT_TRUE(extract);
  EXPECT_EQ(*extract, json::parse(GetParam().extract));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedSnapshotTest,
    ::testing::Values(
        SharedCase{"Both", true, true,
                   R"({"Windows Only": {"Settings": {"Num_Shortcuts": 2, "Shortcut0": "a",
                       "Other": [1]}}, "Shared for All Computers": {"Preferences": {"b": 2.5}}})"},
        SharedCase{"ShortcutsOnly", true, false,
                   R"({"Windows Only": {"Settings": {"Num_Shortcuts": 2, "Shortcut0": "a",
                       "Other": [1]}}})"},
        SharedCase{"EnvOnly", false, true,
                   R"({"Shared for All Computers": {"Preferences": {"b": 2.5}}})"}));

TEST(SharedSnapshotTest, ShortcutsAskedButAbsentGiveTheEmptyObject) {
  TempDir dir;
  write_file(dir / "SharedPreferences.json", R"({"Shared for All Computers": {"Preferences": 1}})");
  auto extract = snapshot_shared_prefs(dir.path(), true, false);
  ASSERT_TRUE(extract);
  EXPECT_EQ(*extract, json::object());
}

TEST(SharedSnapshotTest, StrictParsingRejectsByteOrderMarkAndTrailingComma) {
  TempDir dir;
  write_file(dir / "SharedPreferences.json", std::string("\xEF\xBB\xBF") + kShared);
  EXPECT_FALSE(snapshot_shared_prefs(dir.path(), true, true));
  write_file(dir / "SharedPreferences.json", R"({"Windows Only": {"Settings": {},}})");
  EXPECT_FALSE(snapshot_shared_prefs(dir.path(), true, true));
}

} // namespace
} // namespace tarn
