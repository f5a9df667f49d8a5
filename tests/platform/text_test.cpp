#include "platform/text.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace {

using tarn::test::PrintTo;

struct EscapeCase {
  const char *label;
  std::string input;
  std::string expected;
};

class EscapeUnprintable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeUnprintable, ShowsWhatTheTextHolds) {
  EXPECT_EQ(platform::escape_unprintable(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeUnprintable,
    ::testing::Values(EscapeCase{"TerminalControls", "\x1b[2J\x1b[31mred\r\x07.rb",
                                 "\\x1b[2J\\x1b[31mred\\x0d\\x07.rb"},
                      EscapeCase{"NulTabNewlineDel", std::string("a\0b\tc\nd\x7f", 8),
                                 "a\\x00b\\x09c\\x0ad\\x7f"},
                      // Chinese text, paths with backslashes and ordinary symbols stay as they are.
                      EscapeCase{"PrintableStays", "拷贝文件内容失败: C:\\Users\\张三\\a b.rb ✓",
                                 "拷贝文件内容失败: C:\\Users\\张三\\a b.rb ✓"},
                      // A right-to-left override would show "gpj.exe" as "exe.jpg".
                      EscapeCase{"InvisibleFormatCharacters",
                                 "a\xE2\x80\xAE"
                                 "b\xE2\x80\x8B"
                                 "c\xEF\xBB\xBF"
                                 "d\xE2\x81\xA6"
                                 "e\xE2\x80\xA8",
                                 "a\\u202eb\\u200bc\\ufeffd\\u2066e\\u2028"},
                      EscapeCase{"C1Controls", "x\xC2\x85y\xC2\x9B", "x\\u0085y\\u009b"},
                      // Bytes that are not UTF-8 are shown, not passed on or dropped.
                      EscapeCase{"InvalidBytes", "a\xFF\xC3", "a\\xff\\xc3"}));

} // namespace
} // namespace tarn::test
