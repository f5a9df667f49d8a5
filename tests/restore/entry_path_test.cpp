#include "restore/entry_path.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarn {
namespace {

using tarn::test::PrintTo;

struct PathCase {
  const char *label;
  std::string stored;
  std::optional<std::string> relative; // nothing: the entry is skipped
  bool is_folder = false;
};

class EntryPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(EntryPathTest, GivesASafeRelativePath) {
  const PathCase &c = GetParam();
  std::optional<EntryPath> path = entry_relative_path(c.stored);
  if (!c.relative) {
    EXPECT_FALSE(path) << path->relative;
    return;
  }
  ASSERT_TRUE(path);
  EXPECT_EQ(path->relative, *c.relative);
  EXPECT_EQ(path->is_folder, c.is_folder);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EntryPathTest,
    ::testing::Values(
        PathCase{"Plain", "Plugins/tool/a.rb", "Plugins/tool/a.rb"},
        PathCase{"Backslashes", "Plugins\\tool\\a.rb", "Plugins/tool/a.rb"},
        PathCase{"Mixed", "Plugins\\tool/a.rb", "Plugins/tool/a.rb"},
        PathCase{"Folder", "Plugins/./sub/", "Plugins/sub", true},
        PathCase{"ClimbsAbove", "../../x.rb", "x.rb"},
        PathCase{"ClimbsOutOfPrefix", "Plugins/../../evil.rb", "evil.rb"},
        PathCase{"ClimbsWithinPrefix", "Plugins/a/../b.rb", "Plugins/b.rb"},
        PathCase{"ClimbsWithBackslash", "Plugins\\..\\..\\evil.rb", "evil.rb"},
        PathCase{"Absolute", "/etc/passwd", "etc/passwd"},
        PathCase{"AbsoluteBackslash", "\\Windows\\y.dll", "Windows/y.dll"},
        PathCase{"Drive", "C:\\Windows\\y.dll", "Windows/y.dll"},
        PathCase{"DriveForwardSlash", "c:/Plugins/a.rb", "Plugins/a.rb"},
        PathCase{"DriveRelative", "D:Plugins/a.rb", "Plugins/a.rb"},
        PathCase{"Unc", "\\\\server\\share\\Plugins\\a.rb", "Plugins/a.rb"},
        PathCase{"UncForwardSlashes", "//server/share/Plugins/a.rb", "Plugins/a.rb"},
        PathCase{"Verbatim", "\\\\?\\C:\\Plugins\\a.rb", "Plugins/a.rb"},
        PathCase{"VerbatimUnc", "\\\\?\\UNC\\server\\share\\Plugins\\a.rb", "Plugins/a.rb"},
        PathCase{"Device", "\\\\.\\COM1\\Plugins\\a.rb", "Plugins/a.rb"},
        PathCase{"DoubleSeparators", "Plugins//a.rb", "Plugins/a.rb"},
        PathCase{"ThreeDotsIsAName", "Plugins/.../a.rb", "Plugins/.../a.rb"},
        PathCase{"ColonInsideIsAName", "Plugins/C:/a.rb", "Plugins/C:/a.rb"},
        PathCase{"Nul", std::string("Plugins/a\0.rb", 13), std::nullopt},
        PathCase{"NothingLeft", "../..", std::nullopt}, PathCase{"OnlyRoot", "/", std::nullopt},
        PathCase{"Empty", "", std::nullopt},
        PathCase{"InvalidUtf8", "Plugins/\xff\xfe.rb", "Plugins/\xef\xbf\xbd\xef\xbf\xbd.rb"},
        PathCase{"Chinese", "Plugins/\xe4\xb8\xad\xe6\x96\x87.rb",
                 "Plugins/\xe4\xb8\xad\xe6\x96\x87.rb"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(EntryDestination, StaysInsideTheFolderWhateverTheFirstComponent) {
  const std::filesystem::path folder = "/target/Plugins";
  for (const char *stored : {"/C:/x.rb", "a/../C:/x.rb", "\\D:x.rb", "Plugins/C:/x.rb"}) {
    std::optional<EntryPath> path = entry_relative_path(stored);
    ASSERT_TRUE(path) << stored;
    const std::filesystem::path destination = entry_destination(folder, path->relative);
    EXPECT_EQ(destination.native(), folder.native() + "/" + path->relative) << stored;
  }
  EXPECT_EQ(entry_destination(folder, "sub/a.rb"), folder / "sub" / "a.rb");
}

} // namespace
} // namespace tarn
