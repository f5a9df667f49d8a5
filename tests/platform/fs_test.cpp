// What the file-system layer promises on every system: UTF-8 names, renames that must or must
// not replace, whole-file writes, listing and walking (links reported, never entered), sizes,
// identities, removal and the errors it reports. Built into the Linux tests and into the Windows
// ones run under Wine; what only one system has stays in fs_posix_test.cpp and in
// tests/windows/platform/fs_windows_test.cpp.
#include "platform/fs.h"
#include "platform/text.h"

#include "fs_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tarn::platform {
namespace {

using test::names_in;
using test::read_file;
using test::write_file;

// The tree of make_linked_tree, for tests that only read it: one made in `root`, or else the one
// the test's runner provides where the system cannot make a link itself (Wine makes no junction
// but shows a Unix symbolic link as one; tests/windows/platform/run.sh makes such a tree).
std::optional<fs::path> readable_linked_tree(const fs::path &root, std::string &why_not) {
  std::optional<std::string> error = test::make_linked_tree(root);
  if (!error) {
    return root;
  }
  if (const char *provided = std::getenv("TARN_WINE_LINKED_TREE")) {
    return path_from_utf8(provided);
  }
  why_not = *error + " and no TARN_WINE_LINKED_TREE given";
  return std::nullopt;
}

class FsTest : public ::testing::Test {
protected:
  test::TempDir dir;
};

// ---- names ----

TEST_F(FsTest, AChineseNameIsWrittenListedReadAndRenamed) {
  const fs::path file = dir / path_from_utf8("插件.rb");
  std::error_code ec;
  OutputFile out = OutputFile::create(file, true, ec);
  ASSERT_FALSE(ec) << error_text(ec);
  out.write("puts 1", ec);
  out.close(ec);
  ASSERT_FALSE(ec) << error_text(ec);

  // On the disk under the name the text spells (its UTF-16 on Windows), not one character per
  // UTF-8 byte.
  EXPECT_EQ(read_file(dir.path() / fs::path(u8"插件.rb")), "puts 1");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"插件.rb"});
  EXPECT_EQ(platform::read_file(file, ec), "puts 1");

  const fs::path renamed = dir / path_from_utf8("新的 名字.rb");
  rename_path_no_replace(file, renamed, ec);
  ASSERT_FALSE(ec) << error_text(ec);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"新的 名字.rb"});
  EXPECT_EQ(read_file(renamed), "puts 1");
}

TEST(FsNames, TextAndEntryNamesReadBackAsUtf8) {
  EXPECT_EQ(path_utf8(path_from_utf8("插件.rb")), "插件.rb");
  EXPECT_EQ(path_text(path_from_utf8("张三")), "张三");
  EXPECT_EQ(entry_name_text(path_from_utf8("su_tools") / path_from_utf8("插件") / "main.rb"),
            "su_tools/插件/main.rb");
  // A name that cannot be spelled in UTF-8: shown with U+FFFD, and no exact text.
  const fs::path broken = test::name_that_is_not_text();
  EXPECT_EQ(path_text(broken), "a\xEF\xBF\xBDz");
  EXPECT_EQ(path_utf8(broken), std::nullopt);
}

// ---- renames and whole-file writes ----

TEST_F(FsTest, RenamingWithoutReplacingRefusesAnExistingFileOrFolder) {
  write_file(dir / "from.txt", "new");
  write_file(dir / "to.txt", "old");
  fs::create_directory(dir / "from_folder");
  write_file(dir / "from_folder" / "inside.txt", "moved");
  fs::create_directory(dir / "to_folder"); // empty: still not replaced

  std::error_code ec;
  rename_path_no_replace(dir / "from.txt", dir / "to.txt", ec);
  EXPECT_EQ(ec, std::errc::file_exists) << error_text(ec);
  rename_path_no_replace(dir / "from_folder", dir / "to_folder", ec);
  EXPECT_EQ(ec, std::errc::file_exists) << error_text(ec);

  EXPECT_EQ(read_file(dir / "from.txt"), "new");
  EXPECT_EQ(read_file(dir / "to.txt"), "old");
  EXPECT_EQ(read_file(dir / "from_folder" / "inside.txt"), "moved");
  EXPECT_TRUE(is_folder(dir / "to_folder"));

  rename_path_no_replace(dir / "from_folder", dir / "free_folder", ec);
  EXPECT_FALSE(ec) << error_text(ec);
  EXPECT_EQ(read_file(dir / "free_folder" / "inside.txt"), "moved");
}

TEST_F(FsTest, AtomicWritesReplaceTheTargetAndLeaveNothingBehind) {
  write_file(dir / "prefs.json", "old");
  std::error_code ec;
  write_file_atomically(dir / "prefs.json", "new content", ec);
  ASSERT_FALSE(ec) << error_text(ec);
  EXPECT_EQ(read_file(dir / "prefs.json"), "new content");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"prefs.json"});

  write_file(dir / "partial", "archive");
  rename_path(dir / "partial", dir / "prefs.json", ec);
  ASSERT_FALSE(ec) << error_text(ec);
  EXPECT_EQ(read_file(dir / "prefs.json"), "archive");
}

TEST_F(FsTest, AFailedAtomicWriteKeepsTheOldContentAndWhatAKilledOneLeftIsRemoved) {
  write_file(dir / "prefs.json", "old");
  write_file(dir / "other.json", "other");
  fs::path temporary;
  {
    // The write's own temporary file, named as the layer names it, is where it fails.
    ScopedFaultHook hook([&](FsOp op, const fs::path &path) -> std::optional<std::error_code> {
      if (op == FsOp::OpenWrite) {
        temporary = path;
      }
      if (op == FsOp::Write) {
        return std::make_error_code(std::errc::no_space_on_device);
      }
      return std::nullopt;
    });
    std::error_code ec;
    write_file_atomically(dir / "prefs.json", "new", ec);
    EXPECT_EQ(ec, std::errc::no_space_on_device);
  }
  EXPECT_EQ(read_file(dir / "prefs.json"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other.json", "prefs.json"}));

  // A process killed part way leaves its temporary file behind; the next one clears it away,
  // and only it.
  ASSERT_EQ(temporary.parent_path(), dir.path());
  write_file(temporary, "half");
  remove_interrupted_writes(dir / "other.json");
  EXPECT_EQ(names_in(dir.path()).size(), 3u);
  remove_interrupted_writes(dir / "prefs.json");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other.json", "prefs.json"}));
  EXPECT_EQ(read_file(dir / "prefs.json"), "old");
}

TEST_F(FsTest, AFileBeingReadCanStillBeRenamed) {
  write_file(dir / "in_use.skp", "0123456789");
  std::error_code ec;
  InputFile in = InputFile::open(dir / "in_use.skp", ec);
  ASSERT_FALSE(ec) << error_text(ec);
  rename_path_no_replace(dir / "in_use.skp", dir / "set_aside.skp", ec);
  EXPECT_FALSE(ec) << error_text(ec);

  // Reading at an offset leaves the position of plain reads where it was.
  std::byte buffer[2];
  ASSERT_EQ(in.read(buffer, ec), 2u);
  ASSERT_EQ(in.read_at(buffer, 7, ec), 2u);
  EXPECT_EQ(std::memcmp(buffer, "78", 2), 0);
  ASSERT_EQ(in.read(buffer, ec), 2u);
  EXPECT_EQ(std::memcmp(buffer, "23", 2), 0);
  EXPECT_EQ(in.read_at(buffer, 10, ec), 0u);
  EXPECT_FALSE(ec) << error_text(ec);
  EXPECT_EQ(in.size(ec), 10u);
}

TEST_F(FsTest, AWriterCanGoBackToFillInAHeaderAndCreatingAgainTruncates) {
  const fs::path file = dir / "archive.zip";
  std::error_code ec;
  OutputFile out = OutputFile::create(file, false, ec);
  out.write("????body", ec);
  out.seek(0, ec);
  out.write("HEAD", ec);
  out.sync(ec);
  out.close(ec);
  ASSERT_FALSE(ec) << error_text(ec);
  EXPECT_EQ(read_file(file), "HEADbody");

  out = OutputFile::create(file, false, ec);
  out.write("new", ec);
  out.close(ec);
  ASSERT_FALSE(ec) << error_text(ec);
  EXPECT_EQ(read_file(file), "new");
}

TEST_F(FsTest, AWholeFileIsReadPastOneBufferWithEveryByteValue) {
  std::string content(200'000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>((i * 7) & 0xff);
  }
  write_file(dir / "big.bin", content);
  write_file(dir / "empty", "");
  std::error_code ec;
  EXPECT_EQ(platform::read_file(dir / "big.bin", ec), content);
  EXPECT_EQ(platform::read_file(dir / "empty", ec), "");
  EXPECT_FALSE(ec) << error_text(ec);
}

// ---- what a path names ----

TEST_F(FsTest, KindsSizesIdentitiesAndWritabilityFollowLinks) {
  write_file(dir / "a.rb", "a");
  write_file(dir / "b.rb", "bb");
  fs::create_directory(dir / "folder");
  EXPECT_TRUE(is_file(dir / "a.rb"));
  EXPECT_FALSE(is_folder(dir / "a.rb"));
  EXPECT_TRUE(is_folder(dir / "folder"));
  EXPECT_FALSE(is_file(dir / "folder"));
  EXPECT_TRUE(path_exists(dir / "folder"));
  EXPECT_FALSE(path_exists(dir / "none"));
  EXPECT_FALSE(is_file(dir / "none") || is_folder(dir / "none"));
  EXPECT_EQ(file_size_or_zero(dir / "b.rb"), 2u);
  EXPECT_EQ(file_size_or_zero(dir / "none"), 0u);

  EXPECT_EQ(file_identity(dir / "a.rb"), file_identity(dir / "a.rb"));
  EXPECT_NE(file_identity(dir / "a.rb"), file_identity(dir / "b.rb"));
  EXPECT_EQ(file_identity(dir / "none"), std::nullopt);

  EXPECT_TRUE(is_writable(dir / "a.rb"));
  EXPECT_TRUE(is_writable(dir.path()));
  EXPECT_FALSE(is_writable(dir / "none"));

  std::string why_not;
  const std::optional<fs::path> linked = readable_linked_tree(dir / "linked", why_not);
  if (!linked) {
    GTEST_SKIP() << why_not;
  }
  const fs::path link = *linked / "tree" / "link";
  EXPECT_TRUE(is_folder(link));
  EXPECT_FALSE(is_file(link));
  EXPECT_TRUE(is_file(link / "keep.rb"));
  EXPECT_EQ(file_size_or_zero(link / "keep.rb"), 4u);
  EXPECT_EQ(file_identity(link / "keep.rb"), file_identity(*linked / "outside" / "keep.rb"));
  EXPECT_EQ(file_identity(link), file_identity(*linked / "outside"));
}

// ---- listing and walking ----

// An entry of a walk as its "/"-joined path below root, with " (link)" or " (folder)" after it.
std::string described(const DirEntry &entry, const fs::path &root) {
  return entry_name_text(entry.path.lexically_relative(root)) + (entry.is_symlink     ? " (link)"
                                                                 : entry.is_directory ? " (folder)"
                                                                                      : "");
}

// What a walk of root reports, sorted.
std::vector<std::string> walked(const fs::path &root) {
  std::vector<std::string> seen;
  walk_tree(root, [&](const DirEntry &entry) {
    seen.push_back(described(entry, root));
    return WalkStep::Continue;
  });
  std::sort(seen.begin(), seen.end());
  return seen;
}

TEST_F(FsTest, AWalkReportsALinkedFolderAsALinkAndDoesNotEnterIt) {
  std::string why_not;
  const std::optional<fs::path> root = readable_linked_tree(dir.path(), why_not);
  if (!root) {
    GTEST_SKIP() << why_not;
  }
  ASSERT_EQ(read_file(*root / "tree" / "link" / "keep.rb"), "keep"); // the link works
  EXPECT_EQ(walked(*root / "tree"), (std::vector<std::string>{"link (link)", "own.rb"}));
  EXPECT_TRUE(is_folder(*root / "tree" / "link")); // links followed there

  // Measuring sees the link as walking does, and follows it only to look: a link to a folder
  // is no file.
  std::vector<SizedEntry> sized;
  walk_tree_sized(*root / "tree", [&](const SizedEntry &entry) {
    sized.push_back(entry);
    return WalkStep::Continue;
  });
  std::sort(sized.begin(), sized.end(),
            [](const SizedEntry &a, const SizedEntry &b) { return a.path < b.path; });
  ASSERT_EQ(sized.size(), 2u);
  EXPECT_TRUE(sized[0].is_symlink && !sized[0].is_directory && !sized[0].is_file);
  EXPECT_TRUE(!sized[1].is_symlink && sized[1].is_file);
  EXPECT_EQ(sized[1].size, 3u);
  EXPECT_EQ(sized[1].identity, file_identity(*root / "tree" / "own.rb"));

  // The root itself is entered even when it is a link.
  EXPECT_EQ(walked(*root / "tree" / "link"), std::vector<std::string>{"keep.rb"});
}

// A tree with files at three depths and a folder to skip:
//   a/ (x.rb, b/ (y.rb, c/)), skip/ (z.rb), top.rb (5 bytes)
class WalkTest : public FsTest {
protected:
  WalkTest() {
    write_file(dir / "a" / "x.rb", "x");
    write_file(dir / "a" / "b" / "y.rb", "yy");
    fs::create_directory(dir / "a" / "b" / "c");
    write_file(dir / "skip" / "z.rb", "z");
    write_file(dir / "top.rb", "top12");
  }

  // Each entry in the order a walk reports it; the visitor answers `step` for the folder named
  // `at` and Continue for everything else.
  std::vector<std::string> walk_in_order(std::string_view at, WalkStep step) {
    std::vector<std::string> seen;
    walk_tree(dir.path(), [&](const DirEntry &entry) {
      seen.push_back(described(entry, dir.path()));
      return path_text(entry.path.filename()) == at ? step : WalkStep::Continue;
    });
    return seen;
  }
};

// Whether every entry comes right after its folder or after another entry of that folder, so
// that each folder's entries follow it before anything else.
bool each_folder_is_walked_whole(const std::vector<std::string> &seen) {
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const std::string name = seen[i].substr(0, seen[i].find(' '));
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
      continue;
    }
    const std::string folder = name.substr(0, slash);
    const auto parent = std::find(seen.begin(), seen.end(), folder + " (folder)");
    if (parent == seen.end() || parent - seen.begin() >= static_cast<std::ptrdiff_t>(i)) {
      return false;
    }
    for (auto between = parent + 1; between != seen.begin() + i; ++between) {
      if (!between->starts_with(folder + "/")) {
        return false;
      }
    }
  }
  return true;
}

TEST_F(WalkTest, ReportsEveryEntryTopDownWithEachFolderWalkedWhole) {
  std::vector<std::string> seen = walk_in_order("", WalkStep::Continue);
  EXPECT_TRUE(each_folder_is_walked_whole(seen)) << ::testing::PrintToString(seen);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen,
            (std::vector<std::string>{"a (folder)", "a/b (folder)", "a/b/c (folder)", "a/b/y.rb",
                                      "a/x.rb", "skip (folder)", "skip/z.rb", "top.rb"}));
}

TEST_F(WalkTest, SkippingChildrenLeavesOneFolderOutAndStoppingEndsTheWholeWalk) {
  std::vector<std::string> skipped = walk_in_order("skip", WalkStep::SkipChildren);
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"a (folder)", "a/b (folder)", "a/b/c (folder)",
                                               "a/b/y.rb", "a/x.rb", "skip (folder)", "top.rb"}));

  // Stopping inside a folder ends the walk there, not only that folder's part of it.
  const std::vector<std::string> stopped = walk_in_order("y.rb", WalkStep::Stop);
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(stopped.back(), "a/b/y.rb");
  EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "a/b/y.rb"), 1);
}

TEST_F(WalkTest, MeasuringReportsWhatWalkingDoesWithSizesAndDepths) {
  std::vector<std::string> walked_order = walk_in_order("", WalkStep::Continue);
  std::vector<std::string> measured_order;
  std::vector<std::string> measures;
  walk_tree_sized(dir.path(), [&](const SizedEntry &entry) {
    measured_order.push_back(described(entry, dir.path()));
    measures.push_back(entry_name_text(entry.path.lexically_relative(dir.path())) + " depth " +
                       std::to_string(entry.depth) + (entry.is_file ? " file " : " ") +
                       std::to_string(entry.size));
    return path_text(entry.path.filename()) == "skip" ? WalkStep::SkipChildren : WalkStep::Continue;
  });
  walked_order.erase(std::remove(walked_order.begin(), walked_order.end(), "skip/z.rb"),
                     walked_order.end());
  EXPECT_EQ(measured_order, walked_order);
  std::sort(measures.begin(), measures.end());
  EXPECT_EQ(measures, (std::vector<std::string>{"a depth 0 0", "a/b depth 1 0", "a/b/c depth 2 0",
                                                "a/b/y.rb depth 2 file 2", "a/x.rb depth 1 file 1",
                                                "skip depth 0 0", "top.rb depth 0 file 5"}));
}

// The backup takes what it reads of each file from the listing: it must be what a look at the
// file itself tells, and what opening it finds.
TEST_F(WalkTest, MeasuresFromTheListingAreWhatTheFileItselfTells) {
  std::vector<FileIdentity> identities;
  walk_tree_sized(dir.path(), [&](const SizedEntry &entry) {
    const std::string name = path_text(entry.path.filename());
    if (entry.is_directory) {
      EXPECT_FALSE(entry.is_file) << name;
      return WalkStep::Continue;
    }
    EXPECT_TRUE(entry.is_file) << name;
    EXPECT_EQ(entry.size, file_size_or_zero(entry.path)) << name;
    EXPECT_EQ(entry.identity, file_identity(entry.path)) << name;
    std::error_code ec;
    InputFile opened = InputFile::open(entry.path, ec);
    EXPECT_EQ(opened.size(ec), entry.size) << name;
    EXPECT_FALSE(ec) << error_text(ec);
    identities.push_back(entry.identity);
    return WalkStep::Continue;
  });
  ASSERT_EQ(identities.size(), 4u);
  for (std::size_t i = 0; i < identities.size(); ++i) {
    for (std::size_t j = i + 1; j < identities.size(); ++j) {
      EXPECT_NE(identities[i], identities[j]);
    }
  }
}

// A backup tells a touched file from an untouched one by this time alone: it must follow the
// file's own, to the file system's grain, and count from 1970 on every system.
TEST_F(WalkTest, MeasuringTellsWhenEachFileLastChanged) {
  const fs::path top = dir / "top.rb";
  const fs::path deep = dir / "a" / "b" / "y.rb";
  // Both set, so that neither depends on when the fixture wrote it.
  const fs::file_time_type base = fs::last_write_time(top);
  fs::last_write_time(top, base);
  fs::last_write_time(deep, base - std::chrono::seconds(90));
  std::map<std::string, std::int64_t> modified;
  walk_tree_sized(dir.path(), [&](const SizedEntry &entry) {
    modified[path_text(entry.path.filename())] = entry.modified_ns;
    return WalkStep::Continue;
  });
  EXPECT_EQ(modified.at("a"), 0);
  EXPECT_EQ(modified.at("top.rb") - modified.at("y.rb"), 90'000'000'000);
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::int64_t day_ns = 86'400'000'000'000;
  EXPECT_LT(std::abs(modified.at("top.rb") - now_ns), day_ns);
}

TEST_F(WalkTest, AFolderThatCannotBeListedIsSkippedAndTheWalkGoesOn) {
  ScopedFaultHook hook([&](FsOp op, const fs::path &path) -> std::optional<std::error_code> {
    if (op == FsOp::ListDirectory && path == dir / "a") {
      return std::make_error_code(std::errc::permission_denied);
    }
    return std::nullopt;
  });
  const std::vector<std::string> expected{"a (folder)", "skip (folder)", "skip/z.rb", "top.rb"};
  EXPECT_EQ(walked(dir.path()), expected);
  std::vector<std::string> measured;
  walk_tree_sized(dir.path(), [&](const SizedEntry &entry) {
    measured.push_back(described(entry, dir.path()));
    return WalkStep::Continue;
  });
  std::sort(measured.begin(), measured.end());
  EXPECT_EQ(measured, expected);

  std::error_code ec;
  EXPECT_TRUE(list_directory(dir / "a", ec).empty());
  EXPECT_EQ(ec, std::errc::permission_denied);
}

TEST_F(FsTest, ListingTellsFilesFoldersAndFailures) {
  write_file(dir / "file.rb", "x");
  fs::create_directory(dir / "folder");
  std::error_code ec;
  std::vector<DirEntry> entries = list_directory(dir.path(), ec);
  ASSERT_FALSE(ec) << error_text(ec);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry &a, const DirEntry &b) { return a.path < b.path; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, dir / "file.rb");
  EXPECT_FALSE(entries[0].is_directory || entries[0].is_symlink);
  EXPECT_EQ(entries[1].path, dir / "folder");
  EXPECT_TRUE(entries[1].is_directory && !entries[1].is_symlink);
  EXPECT_TRUE(list_directory(dir / "folder", ec).empty());
  EXPECT_FALSE(ec) << error_text(ec);

  EXPECT_TRUE(list_directory(dir / "missing", ec).empty());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << error_text(ec);
  list_directory(dir / "file.rb", ec);
  EXPECT_TRUE(ec);
}

// ---- links, removal, folders ----

TEST_F(FsTest, RemovingATreeRemovesALinkButNotWhatItLeadsTo) {
  // Not under Wine: besides making no junction, its RemoveDirectoryW on a Unix symbolic link
  // removes the (empty) folder the link leads to and leaves the link.
  if (std::optional<std::string> why_not = test::make_linked_tree(dir.path())) {
    GTEST_SKIP() << *why_not;
  }
  std::error_code ec;
  EXPECT_EQ(path_text(read_link(dir / "tree" / "link", ec)), path_text(dir / "outside"));
  EXPECT_FALSE(ec) << error_text(ec);

  remove_tree(dir / "tree", ec);
  EXPECT_FALSE(ec) << error_text(ec);
  EXPECT_FALSE(path_exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside" / "keep.rb"), "keep");
}

TEST_F(FsTest, ReadingAPlainFileAsALinkFailsClearly) {
  write_file(dir / "plain.rb", "x");
  std::error_code ec;
  read_link(dir / "plain.rb", ec);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(error_text(ec).empty());
}

TEST_F(FsTest, RemovingTakesFilesAndWholeTreesAndMissingIsNoError) {
  write_file(dir / "file.rb", "x");
  write_file(dir / "tree" / "deep" / "deeper" / "f.rb", "f");
  std::error_code ec;
  remove_tree(dir / "file.rb", ec);
  EXPECT_FALSE(ec) << error_text(ec);
  remove_tree(dir / "tree", ec);
  EXPECT_FALSE(ec) << error_text(ec);
  EXPECT_TRUE(names_in(dir.path()).empty());
  remove_tree(dir / "tree", ec);
  EXPECT_FALSE(ec) << error_text(ec);
}

TEST_F(FsTest, MakingFoldersMakesEveryLevelOnceAndFailsOnAFileInTheWay) {
  std::error_code ec;
  make_directories(dir / "a" / "b" / "c", ec);
  EXPECT_FALSE(ec) << error_text(ec);
  EXPECT_TRUE(is_folder(dir / "a" / "b" / "c"));
  make_directories(dir / "a" / "b" / "c", ec);
  EXPECT_FALSE(ec) << error_text(ec);

  write_file(dir / "file", "x");
  make_directories(dir / "file" / "sub", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(read_file(dir / "file"), "x");
}

// ---- errors ----

TEST_F(FsTest, ErrorsCompareAsConditionsAndReadAsUtf8) {
  std::error_code ec;
  InputFile::open(dir / "missing.rb", ec);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  const std::string text = error_text(ec);
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(is_valid_utf8(text)) << text;
  EXPECT_FALSE(text.ends_with('\n') || text.ends_with('\r') || text.ends_with(' ')) << text;

  OutputFile::create(dir / "missing_folder" / "x.rb", false, ec);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << error_text(ec);
  fs::create_directory(dir / "folder");
  InputFile::open(dir / "folder", ec);
  EXPECT_EQ(ec, std::errc::is_a_directory) << error_text(ec);
  EXPECT_TRUE(is_valid_utf8(error_text(not_a_regular_file())));
  write_file(dir / "taken", "x");
  OutputFile::create(dir / "taken", true, ec);
  EXPECT_EQ(ec, std::errc::file_exists) << error_text(ec);
  EXPECT_EQ(read_file(dir / "taken"), "x");
}

// ---- whether one path lies inside another ----

TEST(PathIsWithin, ComparesResolvedPathsNameByName) {
  test::TempDir dir;
  fs::create_directories(dir / "Plugins" / "sub");
  fs::create_directories(dir / "Plugins2");
  fs::create_directories(dir / "other");

  const test::WithinCase cases[] = {
      {"Plugins", "Plugins", true},
      {"Plugins/sub/x.rb", "Plugins", true},
      {"Plugins/missing/deeper/x.rb", "Plugins", true},
      {"Plugins/", "Plugins", true},
      {"Plugins/x.rb", "Plugins/", true},
      {"Plugins2/x.rb", "Plugins", false},
      {"Plugins2", "Plugins", false},
      {"Plugins", "Plugins/sub", false},
      {"other/x.rb", "Plugins", false},
      // ".." as the system takes it
      {"Plugins/../Plugins/x.rb", "Plugins", true},
      {"Plugins/../other/x.rb", "Plugins", false},
      {"other/../Plugins/sub", "Plugins/../Plugins", true},
      // neither exists: the names alone
      {"Missing/a/../b/x.rb", "Missing/b", true},
      {"Missing/b2", "Missing/b", false},
  };
  test::expect_within(dir.path(), cases);
  EXPECT_FALSE(path_is_within("", dir / "Plugins"));
  EXPECT_FALSE(path_is_within(dir / "Plugins", ""));
}

TEST(PathIsWithin, AFolderReachedThroughALinkCounts) {
  test::TempDir dir;
  std::string why_not;
  const std::optional<fs::path> root = readable_linked_tree(dir.path(), why_not);
  if (!root) {
    GTEST_SKIP() << why_not;
  }
  EXPECT_TRUE(path_is_within(*root / "tree" / "link" / "new.rb", *root / "outside"));
  EXPECT_TRUE(path_is_within(*root / "outside" / "keep.rb", *root / "tree" / "link"));
  EXPECT_FALSE(path_is_within(*root / "tree" / "own.rb", *root / "outside"));
}

} // namespace
} // namespace tarn::platform
