// Arguments quoted for a command line the user pastes into cmd or PowerShell.
#include "platform/console.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

using test::PrintTo;

// Double quotes keep spaces, &, |, <, >, ^, ( and ) literal in both shells; cmd still expands
// %NAME% and PowerShell $name and ` inside them, so a text holding any of those gets no
// quoting at all rather than one that runs something.
TEST(QuoteForShell, IsLiteralInBothCmdAndPowerShellOrNothing) {
  struct Case {
    std::string text;
    std::optional<std::string> quoted;
  };
  for (const Case &c : {
           Case{R"(C:\Users\ann\AutoBackup_SU2024_240101.tarn)",
                R"(C:\Users\ann\AutoBackup_SU2024_240101.tarn)"},
           Case{R"(C:\My Backups\a.tarn)", R"("C:\My Backups\a.tarn")"},
           Case{R"(C:\x & calc\a.tarn)", R"("C:\x & calc\a.tarn")"},
           Case{R"(C:\it's (old)\a.tarn)", R"("C:\it's (old)\a.tarn")"},
           Case{"C:\\备份\\a.tarn", "\"C:\\备份\\a.tarn\""},
           Case{R"(C:\%PATH%\a.tarn)", std::nullopt},
           Case{R"(C:\$(calc)\a.tarn)", std::nullopt},
           Case{"C:\\back`tick\\a.tarn", std::nullopt},
           Case{"", "\"\""},
       }) {
    EXPECT_EQ(quote_for_shell(c.text), c.quoted) << c.text;
  }
}

} // namespace
} // namespace tarn::platform
