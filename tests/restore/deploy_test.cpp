#include "restore/deploy.h"

#include "platform/fs.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "tree_snapshot.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace {

using tarn::test::PrintTo;

// Fails every operation of one kind on paths for which `matches` holds, for the scope.
class ScopedFault : public platform::ScopedFaultHook {
public:
  ScopedFault(platform::FsOp op, std::function<bool(const fs::path &)> matches)
      : ScopedFaultHook([op, matches](platform::FsOp actual,
                                      const fs::path &path) -> std::optional<std::error_code> {
          if (actual == op && matches(path)) {
            return std::make_error_code(std::errc::permission_denied);
          }
          return std::nullopt;
        }) {}
};

class DeployFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    target = dir / "SketchUp" / "Plugins";
    write_file(target / "old.rb", "old");
    write_file(target / "old_tool" / "main.rb", "old main");
    before = snapshot_tree(target);
  }

  fs::path archive_path() const { return dir / "backup.tarn"; }
  fs::path set_aside() const { return dir / "SketchUp" / "Plugins_tarnbak_temp"; }

  void expect_old_folder_back() {
    EXPECT_EQ(snapshot_tree(target), before);
    EXPECT_FALSE(fs::exists(set_aside()));
  }

  TempDir dir;
  fs::path target;
  TreeSnapshot before;
};

TEST_F(DeployFolderTest, ReplacesTheFolderWithTheArchiveSubTree) {
  write_zip(archive_path(),
            {ZipItem("manifest.json", "{}"), ZipItem("Plugins/a.rb", "new a"),
             ZipItem("Plugins/tool/main.rb", "tool", kXz), ZipItem("Plugins/empty/", ""),
             ZipItem("Templates/t.skp", "skp"), ZipItem("PluginsOther/x.rb", "not ours"),
             ZipItem("plugins/lower.rb", "case counts")});
  EXPECT_EQ(failure_of(deploy_folder(archive_path(), target, "Plugins")), std::nullopt);
  EXPECT_EQ(snapshot_tree(target), (TreeSnapshot{{"a.rb", "new a"},
                                                 {"empty", "<folder>"},
                                                 {"tool", "<folder>"},
                                                 {"tool/main.rb", "tool"}}));
  EXPECT_FALSE(fs::exists(set_aside()));
}

TEST_F(DeployFolderTest, NothingMatchingLeavesAnEmptyFolder) {
  write_zip(archive_path(), {ZipItem("manifest.json", "{}"), ZipItem("Styles/s.style", "s")});
  EXPECT_EQ(failure_of(deploy_folder(archive_path(), target, "Plugins")), std::nullopt);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(snapshot_tree(target).empty());
  EXPECT_FALSE(fs::exists(set_aside()));
}

TEST_F(DeployFolderTest, CreatesAMissingFolderWithItsParents) {
  const fs::path missing = dir / "elsewhere" / "deep" / "Styles";
  write_zip(archive_path(), {ZipItem("Styles/a.style", "a")});
  EXPECT_EQ(failure_of(deploy_folder(archive_path(), missing, "Styles")), std::nullopt);
  EXPECT_EQ(snapshot_tree(missing), (TreeSnapshot{{"a.style", "a"}}));
}

TEST_F(DeployFolderTest, HostileNamesNeverWriteOutsideTheFolder) {
  write_zip(archive_path(),
            {ZipItem("Plugins/../../evil1.rb", "x"), ZipItem("Plugins\\..\\..\\evil2.rb", "x"),
             ZipItem("/tmp/evil3.rb", "x"), ZipItem("C:\\evil4.rb", "x"),
             ZipItem("\\\\server\\share\\evil5.rb", "x"), ZipItem("\\\\?\\C:\\evil6.rb", "x"),
             ZipItem("../Plugins_tarnbak_temp/evil7.rb", "x"),
             ZipItem(std::string("Plugins/evil8\0/../../../x.rb", 28), "x"),
             ZipItem("Plugins/sub/../../../../evil9.rb", "x"),
             // These stay inside, once their prefixes and separators are read the Windows way.
             ZipItem("C:\\Plugins\\drive.rb", "drive"),
             ZipItem("\\\\?\\UNC\\s\\x\\Plugins\\unc.rb", "unc"),
             ZipItem("Plugins\\win\\back.rb", "back"), ZipItem("Plugins/a/../kept.rb", "kept"),
             ZipItem("Plugins/link", "/etc/passwd").with_unix_mode(0120777)});
  const TreeSnapshot outside_before = without(snapshot_tree(dir.path()), {"SketchUp/Plugins"});

  EXPECT_EQ(failure_of(deploy_folder(archive_path(), target, "Plugins")), std::nullopt);

  EXPECT_EQ(without(snapshot_tree(dir.path()), {"SketchUp/Plugins"}), outside_before);
  EXPECT_EQ(snapshot_tree(target), (TreeSnapshot{{"drive.rb", "drive"},
                                                 {"kept.rb", "kept"},
                                                 {"link", "/etc/passwd"},
                                                 {"unc.rb", "unc"},
                                                 {"win", "<folder>"},
                                                 {"win/back.rb", "back"}}));
  EXPECT_FALSE(fs::is_symlink(target / "link")) << "a link entry becomes a plain file";
}

TEST_F(DeployFolderTest, LeftOverSetAsideFolderStopsBeforeAnyChange) {
  for (bool empty : {true, false}) {
    fs::remove_all(set_aside());
    fs::create_directories(set_aside());
    if (!empty) {
      write_file(set_aside() / "older.rb", "older");
    }
    const TreeSnapshot aside = snapshot_tree(set_aside());
    write_zip(archive_path(), {ZipItem("Plugins/a.rb", "a")});
    std::optional<std::string> failure =
        failure_of(deploy_folder(archive_path(), target, "Plugins"));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with("隔离旧 Plugins 文件夹失败: ")) << *failure;
    EXPECT_EQ(snapshot_tree(target), before);
    EXPECT_EQ(snapshot_tree(set_aside()), aside) << "never merged into nor replaced";
  }
}

TEST_F(DeployFolderTest, SetAsideFailureChangesNothing) {
  write_zip(archive_path(), {ZipItem("Plugins/a.rb", "a")});
  std::optional<std::string> failure;
  {
    ScopedFault fault(platform::FsOp::Rename, [&](const fs::path &p) { return p == target; });
    failure = failure_of(deploy_folder(archive_path(), target, "Plugins"));
  }
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("隔离旧 Plugins 文件夹失败: ")) << *failure;
  expect_old_folder_back();
}

TEST_F(DeployFolderTest, SetAsideNameAndMessageUseTheFolderItself) {
  const fs::path moved = dir / "D" / "MyTemplates";
  write_file(moved / "mine.skp", "mine");
  write_zip(archive_path(), {ZipItem("Templates/a.skp", "a")});
  {
    ScopedFault fault(platform::FsOp::OpenWrite,
                      [](const fs::path &p) { return p.filename() == "a.skp"; });
    std::optional<std::string> failure =
        failure_of(deploy_folder(archive_path(), moved, "Templates"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "写入文件失败: " + (moved / "a.skp").string() + ": " +
                            std::make_error_code(std::errc::permission_denied).message());
  }
  EXPECT_EQ(snapshot_tree(moved), (TreeSnapshot{{"mine.skp", "mine"}}));

  ScopedFault fault(platform::FsOp::Rename, [&](const fs::path &p) { return p == moved; });
  std::optional<std::string> failure =
      failure_of(deploy_folder(archive_path(), moved, "Templates"));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("隔离旧 MyTemplates 文件夹失败: ")) << *failure;
}

TEST_F(DeployFolderTest, SetAsideCopyStandsBesideTheFolderWhileWriting) {
  // Files are written by several threads in no fixed order; the folder of an earlier entry is
  // made before any later file is started.
  write_zip(archive_path(), {ZipItem("Plugins/sub/a.rb", "a"), ZipItem("Plugins/b.rb", "b")});
  bool seen = false;
  ScopedFault fault(platform::FsOp::OpenWrite, [&](const fs::path &p) {
    if (p.filename() == "b.rb") {
      seen = fs::exists(set_aside() / "old.rb") && fs::is_directory(target / "sub");
    }
    return false;
  });
  EXPECT_EQ(failure_of(deploy_folder(archive_path(), target, "Plugins")), std::nullopt);
  EXPECT_TRUE(seen);
}

const std::string kDenied = std::make_error_code(std::errc::permission_denied).message();

struct MidwayCase {
  const char *label;
  std::vector<ZipItem> items;
  std::optional<platform::FsOp> fault_op; // failed for the file named "b.rb"
  std::string expected;                   // the text before the path of sub/b.rb
  bool expected_is_prefix_only = false;
  // The reason after the path and ": "; nothing: any reason, as long as there is one.
  std::optional<std::string> reason = std::nullopt;
};

class DeployFolderMidway : public DeployFolderTest,
                           public ::testing::WithParamInterface<MidwayCase> {};

TEST_P(DeployFolderMidway, RollsBackToTheOldFolder) {
  write_zip(archive_path(), GetParam().items);
  std::optional<std::string> failure;
  {
    std::optional<ScopedFault> fault;
    if (GetParam().fault_op) {
      fault.emplace(*GetParam().fault_op, [](const fs::path &p) { return p.filename() == "b.rb"; });
    }
    failure = failure_of(deploy_folder(archive_path(), target, "Plugins"));
  }
  ASSERT_TRUE(failure);
  if (GetParam().expected_is_prefix_only) {
    EXPECT_TRUE(failure->starts_with(GetParam().expected)) << *failure;
  } else {
    const std::string head = GetParam().expected + (target / "sub" / "b.rb").string() + ": ";
    if (GetParam().reason) {
      EXPECT_EQ(*failure, head + *GetParam().reason);
    } else {
      EXPECT_TRUE(failure->starts_with(head) && failure->size() > head.size()) << *failure;
    }
  }
  expect_old_folder_back();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DeployFolderMidway,
    ::testing::Values(
        MidwayCase{"FileCannotBeCreated",
                   {ZipItem("Plugins/a.rb", "a"), ZipItem("Plugins/sub/b.rb", "b")},
                   platform::FsOp::OpenWrite,
                   "写入文件失败: ",
                   false,
                   kDenied},
        MidwayCase{"WriteFails",
                   {ZipItem("Plugins/a.rb", "a"), ZipItem("Plugins/sub/b.rb", "b")},
                   platform::FsOp::Write,
                   "拷贝文件内容失败: ",
                   false,
                   kDenied},
        MidwayCase{"CrcMismatch",
                   {ZipItem("Plugins/a.rb", "a"), ZipItem("Plugins/sub/b.rb", "b").with_crc(7)},
                   std::nullopt,
                   "拷贝文件内容失败: "},
        MidwayCase{"DamagedXz",
                   {ZipItem("Plugins/a.rb", "a"),
                    ZipItem("Plugins/sub/b.rb", "b", kXz).with_stored_data("not xz at all")},
                   std::nullopt,
                   "拷贝文件内容失败: "},
        MidwayCase{"UnknownMethod",
                   {ZipItem("Plugins/a.rb", "a"), ZipItem("Plugins/sub/b.rb", "b", 14)},
                   std::nullopt,
                   "无法读取档案条目 Plugins/sub/b.rb: ",
                   true},
        MidwayCase{"Encrypted",
                   {ZipItem("Plugins/a.rb", "a"), ZipItem("Plugins/sub/b.rb", "b").with_flags(1)},
                   std::nullopt,
                   "无法读取档案条目 Plugins/sub/b.rb: ",
                   true},
        MidwayCase{"FileWhereAFolderMustGo",
                   {ZipItem("Plugins/sub", "a file"), ZipItem("Plugins/sub/b.rb", "b")},
                   std::nullopt,
                   "写入文件失败: ",
                   false,
                   std::make_error_code(std::errc::not_a_directory).message()}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(DeployFolderTest, UnreadableEntriesOutsideThePrefixDoNotMatter) {
  write_zip(archive_path(), {ZipItem("Templates/t.skp", "t", 14), ZipItem("Plugins/a.rb", "a")});
  EXPECT_EQ(failure_of(deploy_folder(archive_path(), target, "Plugins")), std::nullopt);
  EXPECT_EQ(snapshot_tree(target), (TreeSnapshot{{"a.rb", "a"}}));
}

TEST_F(DeployFolderTest, ArchiveThatCannotBeReadRollsBack) {
  std::optional<std::string> failure =
      failure_of(deploy_folder(dir / "missing.tarn", target, "Plugins"));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("打开档案失败: ")) << *failure;
  expect_old_folder_back();

  write_file(archive_path(), "not a zip");
  failure = failure_of(deploy_folder(archive_path(), target, "Plugins"));
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("解析档案失败: ")) << *failure;
  expect_old_folder_back();
}

} // namespace
} // namespace tarn::test
