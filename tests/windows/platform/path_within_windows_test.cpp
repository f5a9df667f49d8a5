// Whether a path lies inside a folder on Windows: letter case ignored as the file system ignores
// it, either separator, ".." and links resolved, names compared whole.
#include "platform/fs.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace tarn::platform {
namespace {

TEST(WindowsPathIsWithin, IgnoresCaseAndComparesWholeNames) {
  test::TempDir dir;
  ASSERT_TRUE(::CreateDirectoryW((dir / L"Plugins").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((dir / L"Plugins2").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW((dir / L"\u00c4rger").c_str(), nullptr)); // Ärger

  struct Case {
    const char *inner; // UTF-8, below dir
    const char *folder;
    bool within;
  };
  const Case cases[] = {
      {"Plugins", "Plugins", true},
      {"Plugins\\sub\\x.rb", "Plugins", true},
      {"PLUGINS\\x.rb", "Plugins", true},
      {"plugins/sub/x.rb", "Plugins\\", true},
      {"Plugins\\..\\Plugins\\x.rb", "Plugins", true},
      {"\xC3\xA4rger\\x.rb", "\xC3\x84rger", true}, // ärger in Ärger
      {"Missing\\A\\x.rb", "missing\\a", true},
      {"Plugins2\\x.rb", "Plugins", false},
      {"Plugins\\..\\Plugins2", "Plugins", false},
      {"Plugins", "Plugins\\sub", false},
      {"Missing\\b2", "Missing\\b", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(path_is_within(dir / path_from_utf8(c.inner), dir / path_from_utf8(c.folder)),
              c.within)
        << c.inner << " in " << c.folder;
  }
  // The drive letter is a name like any other.
  std::wstring lower_drive = (dir / L"Plugins" / L"x.rb").native();
  lower_drive[0] = static_cast<wchar_t>(::towlower(lower_drive[0]));
  std::wstring upper_drive = (dir / L"Plugins").native();
  upper_drive[0] = static_cast<wchar_t>(::towupper(upper_drive[0]));
  EXPECT_TRUE(path_is_within(fs::path(lower_drive), fs::path(upper_drive)));
}

TEST(WindowsPathIsWithin, AFolderReachedThroughALinkCounts) {
  // Wine makes no link itself but shows a Unix symbolic link as one; run.sh provides a tree
  // with tree\link leading to outside.
  const wchar_t *linked_tree = ::_wgetenv(L"TARN_WINE_LINKED_TREE");
  test::TempDir dir;
  fs::path root = dir.path();
  if (linked_tree != nullptr) {
    root = linked_tree;
  } else {
    ASSERT_TRUE(::CreateDirectoryW((root / L"outside").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((root / L"tree").c_str(), nullptr));
    if (!::CreateSymbolicLinkW((root / L"tree" / L"link").c_str(), (root / L"outside").c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY |
                                   SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      GTEST_SKIP() << "no symbolic link could be made: " << ::GetLastError();
    }
  }
  EXPECT_TRUE(path_is_within(root / L"tree" / L"link" / L"new.rb", root / L"outside"));
  EXPECT_TRUE(path_is_within(root / L"outside" / L"keep.rb", root / L"tree" / L"link"));
  EXPECT_FALSE(path_is_within(root / L"tree" / L"own.rb", root / L"outside"));
}

} // namespace
} // namespace tarn::platform
