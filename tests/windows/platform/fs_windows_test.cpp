// The file-system layer on Windows: UTF-8 names, renames that must or must not replace,
// links that are never entered, long paths and the system's own error texts.
#include "platform/fs.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <winioctl.h>

namespace tarn::platform {
namespace {

using test::read_file;
using test::write_file;

std::vector<std::string> names_in(const fs::path &folder) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const DirEntry &entry : list_directory(folder, ec)) {
    names.push_back(path_text(entry.path.filename()));
  }
  EXPECT_FALSE(ec) << error_text(ec);
  return names;
}

// Makes `link`, a new folder, a junction to the folder `target`. Nothing when the file
// system will not hold one; else the system's error, if any.
std::optional<DWORD> make_junction(const fs::path &link, const fs::path &target) {
  if (!::CreateDirectoryW(link.c_str(), nullptr)) {
    return ::GetLastError();
  }
  HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return ::GetLastError();
  }
  const std::wstring print = fs::absolute(target).native();
  const std::wstring substitute = L"\\??\\" + print;
  // Mount-point reparse data: tag, data length, reserved, then four name offsets and lengths
  // (USHORT each) and the names, each ended by a NUL.
  const std::size_t names_size = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> data(8 + 8 + names_size);
  auto put16 = [&](std::size_t at, std::size_t value) {
    const USHORT field = static_cast<USHORT>(value);
    std::memcpy(data.data() + at, &field, sizeof field);
  };
  const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, sizeof tag);
  put16(4, 8 + names_size);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(data.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD ignored = 0;
  const BOOL made =
      ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(),
                        static_cast<DWORD>(data.size()), nullptr, 0, &ignored, nullptr);
  const DWORD error = made ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(handle);
  if (!made) {
    return error;
  }
  return std::nullopt;
}

class WindowsFs : public ::testing::Test {
protected:
  test::TempDir dir;
};

TEST_F(WindowsFs, AChineseNameIsWrittenListedReadAndRenamed) {
  const fs::path file = dir / path_from_utf8("插件.rb");
  std::error_code ec;
  OutputFile out = OutputFile::create(file, true, ec);
  ASSERT_FALSE(ec) << error_text(ec);
  out.write("puts 1", ec);
  out.close(ec);
  ASSERT_FALSE(ec) << error_text(ec);

  // On the disk under its real UTF-16 name, not one character per UTF-8 byte.
  EXPECT_NE(::GetFileAttributesW((dir.path() / L"\u63d2\u4ef6.rb").c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"插件.rb"});
  EXPECT_EQ(platform::read_file(file, ec), "puts 1");

  const fs::path renamed = dir / path_from_utf8("新的 名字.rb");
  rename_path_no_replace(file, renamed, ec);
  ASSERT_FALSE(ec) << error_text(ec);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"新的 名字.rb"});
  EXPECT_EQ(read_file(renamed), "puts 1");
}

TEST_F(WindowsFs, PathTextIsWindowsStyleAndEntryNamesUseSlashes) {
  EXPECT_EQ(path_text(path_from_utf8("C:/users/张三/AppData/Roaming/Plugins")),
            "C:\\users\\张三\\AppData\\Roaming\\Plugins");
  EXPECT_EQ(path_from_utf8("张三").native(), L"\u5f20\u4e09");
  EXPECT_EQ(entry_name_text(fs::path(L"su_tools\\\u63d2\u4ef6\\main.rb")), "su_tools/插件/main.rb");
  // An unpaired surrogate cannot be spelled in UTF-8: shown as U+FFFD, and no exact text.
  const fs::path broken(std::wstring(L"a\xD800z"));
  EXPECT_EQ(path_text(broken), "a\xEF\xBF\xBDz");
  EXPECT_EQ(path_utf8(broken), std::nullopt);
  EXPECT_EQ(path_utf8(path_from_utf8("插件.rb")), "插件.rb");
}

TEST_F(WindowsFs, RenamingWithoutReplacingRefusesAnExistingFileOrFolder) {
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

TEST_F(WindowsFs, AtomicWritesReplaceTheTargetAndLeaveNothingBehind) {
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

TEST_F(WindowsFs, AFileBeingReadCanStillBeRenamed) {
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

// Makes outside/keep.rb and tree/own.rb in root, with tree/link a junction to outside; the
// system's error when it cannot make the junction.
std::optional<DWORD> make_linked_tree(const fs::path &root) {
  write_file(root / "outside" / "keep.rb", "keep");
  write_file(root / "tree" / "own.rb", "own");
  return make_junction(root / "tree" / "link", root / "outside");
}

std::string cannot_link(DWORD error) {
  return "cannot make a junction here (error " + std::to_string(error) + ")";
}

// What a walk of root/tree reports.
std::vector<std::string> walked(const fs::path &root) {
  std::vector<std::string> seen;
  walk_tree(root / "tree", [&](const DirEntry &entry) {
    seen.push_back(path_text(entry.path.lexically_relative(root / "tree")) +
                   (entry.is_symlink     ? " (link)"
                    : entry.is_directory ? " (folder)"
                                         : ""));
    return WalkStep::Continue;
  });
  std::sort(seen.begin(), seen.end());
  return seen;
}

TEST_F(WindowsFs, AWalkReportsALinkedFolderAsALinkAndDoesNotEnterIt) {
  fs::path root = dir.path();
  if (std::optional<DWORD> error = make_linked_tree(root)) {
    // Wine cannot make a junction (ERROR_NOT_SUPPORTED) but shows a Unix symbolic link as a
    // reparse point; run.sh provides such a tree.
    const wchar_t *provided = ::_wgetenv(L"TARN_WINE_LINKED_TREE");
    if (provided == nullptr) {
      GTEST_SKIP() << cannot_link(*error) << " and no TARN_WINE_LINKED_TREE given";
    }
    root = provided;
  }
  ASSERT_EQ(read_file(root / "tree" / "link" / "keep.rb"), "keep"); // the link works
  EXPECT_EQ(walked(root), (std::vector<std::string>{"link (link)", "own.rb"}));
  EXPECT_TRUE(is_folder(root / "tree" / "link")); // links followed there
}

TEST_F(WindowsFs, RemovingATreeRemovesAJunctionButNotWhatItLeadsTo) {
  // Not under Wine: besides making no junction, its RemoveDirectoryW on a Unix symbolic link
  // removes the (empty) folder the link leads to and leaves the link.
  if (std::optional<DWORD> error = make_linked_tree(dir.path())) {
    GTEST_SKIP() << cannot_link(*error);
  }
  std::error_code ec;
  EXPECT_EQ(path_text(read_link(dir / "tree" / "link", ec)), path_text(dir / "outside"));
  EXPECT_FALSE(ec) << error_text(ec);

  remove_tree(dir / "tree", ec);
  EXPECT_FALSE(ec) << error_text(ec);
  EXPECT_FALSE(path_exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside" / "keep.rb"), "keep");
}

TEST_F(WindowsFs, ReadingAPlainFileAsALinkFailsClearly) {
  write_file(dir / "plain.rb", "x");
  std::error_code ec;
  read_link(dir / "plain.rb", ec);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(error_text(ec).empty());
}

TEST_F(WindowsFs, PathsLongerThanMaxPathWork) {
  fs::path deep = dir.path();
  while (deep.native().size() < 300) {
    deep /= path_from_utf8("一个很长的文件夹名字_a_long_folder_name");
  }
  const fs::path file = deep / "plugin.rb";
  std::error_code ec;
  make_directories(deep, ec);
  ASSERT_FALSE(ec) << error_text(ec);
  EXPECT_TRUE(is_folder(deep));
  write_file_atomically(file, "long", ec);
  ASSERT_FALSE(ec) << error_text(ec);
  EXPECT_TRUE(is_file(file));
  EXPECT_EQ(file_size_or_zero(file), 4u);
  EXPECT_EQ(platform::read_file(file, ec), "long");
  EXPECT_EQ(names_in(deep), std::vector<std::string>{"plugin.rb"});
  EXPECT_TRUE(file_identity(file).has_value());

  remove_tree(dir / path_from_utf8("一个很长的文件夹名字_a_long_folder_name"), ec);
  EXPECT_FALSE(ec) << error_text(ec);
  EXPECT_FALSE(path_exists(deep));
}

TEST_F(WindowsFs, ErrorsCompareAsConditionsAndReadAsUtf8) {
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
  // A device opens like a file, but reading it reads nothing real (a pipe would wait).
  InputFile::open(fs::path(L"NUL"), ec);
  EXPECT_EQ(ec, not_a_regular_file()) << error_text(ec);
  EXPECT_TRUE(is_valid_utf8(error_text(ec))) << error_text(ec);
  write_file(dir / "taken", "x");
  OutputFile::create(dir / "taken", true, ec);
  EXPECT_EQ(ec, std::errc::file_exists) << error_text(ec);
}

TEST_F(WindowsFs, IdentityVolumeAndWritability) {
  write_file(dir / "a.rb", "a");
  write_file(dir / "b.rb", "b");
  EXPECT_EQ(file_identity(dir / "a.rb"), file_identity(dir / "a.rb"));
  EXPECT_NE(file_identity(dir / "a.rb"), file_identity(dir / "b.rb"));
  EXPECT_EQ(file_identity(dir / "none"), std::nullopt);

  std::error_code ec;
  std::optional<VolumeSpace> space = volume_space(dir.path(), ec);
  ASSERT_TRUE(space) << error_text(ec);
  EXPECT_GT(space->available, 0u);
  EXPECT_EQ(space->volume, file_identity(dir / "a.rb")->device);
  EXPECT_FALSE(volume_space(dir / "none", ec));

  EXPECT_TRUE(is_writable(dir / "a.rb"));
  EXPECT_TRUE(is_writable(dir.path()));
  ::SetFileAttributesW((dir / "b.rb").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(is_writable(dir / "b.rb"));
  remove_tree(dir / "b.rb", ec); // Windows refuses to delete a read-only file as it is
  EXPECT_FALSE(ec) << error_text(ec);
  EXPECT_FALSE(path_exists(dir / "b.rb"));
}

TEST(WindowsTempFolder, IsFreshUnderTheUsersTempFolderAndRemovedWithItsContent) {
  fs::path where;
  {
    std::error_code ec;
    std::optional<PrivateTempFolder> first = PrivateTempFolder::create("probe", ec);
    std::optional<PrivateTempFolder> second = PrivateTempFolder::create("probe", ec);
    ASSERT_TRUE(first && second) << error_text(ec);
    EXPECT_NE(first->path(), second->path());
    EXPECT_EQ(first->path().parent_path(), user_temp_folder().parent_path());
    where = first->path();
    write_file(where / "sub" / "file", "x");
  }
  EXPECT_FALSE(path_exists(where));
}

} // namespace
} // namespace tarn::platform
