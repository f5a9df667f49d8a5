// Whether a path lies inside a folder, as the system finds them: links and ".." resolved, names
// compared whole and in their exact case.
#include "platform/fs.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

TEST(PathIsWithin, ComparesResolvedPathsNameByName) {
  test::TempDir dir;
  // dir/Plugins/sub, dir/Plugins2, dir/other; dir/link -> Plugins, dir/deep_link -> Plugins/sub.
  fs::create_directories(dir / "Plugins" / "sub");
  fs::create_directories(dir / "Plugins2");
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir / "Plugins", dir / "link");
  fs::create_directory_symlink(dir / "Plugins" / "sub", dir / "deep_link");

  struct Case {
    const char *inner;
    const char *folder;
    bool within;
  };
  const Case cases[] = {
      {"Plugins", "Plugins", true},
      {"Plugins/sub/x.rb", "Plugins", true},
      {"Plugins/missing/deeper/x.rb", "Plugins", true},
      {"Plugins/", "Plugins", true},
      {"Plugins/x.rb", "Plugins/", true},
      {"Plugins2/x.rb", "Plugins", false},
      {"Plugins2", "Plugins", false},
      {"Plugins", "Plugins/sub", false},
      {"other/x.rb", "Plugins", false},
      {"plugins/x.rb", "Plugins", false},
      // ".." as the system takes it
      {"Plugins/../Plugins/x.rb", "Plugins", true},
      {"Plugins/../other/x.rb", "Plugins", false},
      {"other/../Plugins/sub", "Plugins/../Plugins", true},
      // after a link to Plugins/sub, ".." is Plugins, not dir
      {"deep_link/../x.rb", "Plugins", true},
      {"deep_link/../../other", "Plugins", false},
      // links on either side
      {"link/x.rb", "Plugins", true},
      {"link", "Plugins", true},
      {"Plugins/sub", "link", true},
      {"other", "link", false},
      {"link/sub/x.rb", "deep_link", true},
      // neither exists: the names alone
      {"Missing/a/../b/x.rb", "Missing/b", true},
      {"Missing/b2", "Missing/b", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(path_is_within(dir / c.inner, dir / c.folder), c.within)
        << c.inner << " in " << c.folder;
  }
  EXPECT_TRUE(path_is_within(dir / "Plugins" / "x.rb", "/"));
  EXPECT_FALSE(path_is_within("", dir / "Plugins"));
  EXPECT_FALSE(path_is_within(dir / "Plugins", ""));
}

} // namespace
} // namespace tarn::platform
