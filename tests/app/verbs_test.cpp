// The verbs' own decisions, below the command line: part lists, proposed file names, dates,
// the progress line and the reports made from the commands' answers.
#include "app/verbs/progress_bar.h"
#include "app/verbs/reports.h"
#include "app/verbs/texts.h"
#include "app/verbs/verb_support.h"
#include "platform/fs.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

namespace tarn::test {
namespace {

using nlohmann::json;
using verbs::Parts;

TEST(VerbPartsTest, ListsReadAsTheirParts) {
  struct Case {
    const char *list;
    std::optional<Parts> parts;
  };
  const Case cases[] = {
      {"plugins", Parts{true, false, false}},
      {"shortcuts,env", Parts{false, true, true}},
      {"prefs", Parts{false, false, true}},
      {"env,plugins,plugins,shortcuts", Parts{true, true, true}},
      {"", std::nullopt},
      {"plugins,", std::nullopt},
      {",plugins", std::nullopt},
      {"Plugins", std::nullopt},
      {"plugins, env", std::nullopt},
      {"templates", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(verbs::parse_parts(c.list), c.parts) << c.list;
  }
  for (const Parts &parts : {Parts{true, false, true}, Parts{false, true, false}}) {
    EXPECT_EQ(verbs::parse_parts(verbs::parts_list(parts)), parts);
  }
}

TEST(VerbNamesTest, AProposedNameNeverReplacesAFileOrFolder) {
  TempDir dir;
  const auto first = verbs::unused_archive_path(dir.path(), "MyBackup_SU2024_261216");
  EXPECT_EQ(first, dir.path() / "MyBackup_SU2024_261216.tarn");
  write_file(first, "taken");
  std::filesystem::create_directories(dir.path() / "MyBackup_SU2024_261216_2.tarn");
  EXPECT_EQ(verbs::unused_archive_path(dir.path(), "MyBackup_SU2024_261216"),
            dir.path() / "MyBackup_SU2024_261216_3.tarn");
  EXPECT_EQ(read_file(first), "taken");
}

TEST(VerbDatesTest, StoredMomentsShowAsTheLocalDate) {
  const char *before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  EXPECT_EQ(verbs::local_date_text("2026-12-15T20:30:00Z"), "2026-12-16");
  EXPECT_EQ(verbs::local_date_text("2026-12-16T07:59:59.123456789+08:00"), "2026-12-16");
  EXPECT_EQ(verbs::local_date_text("2026-12-16T01:00:00-05:00"), "2026-12-16");
  EXPECT_EQ(verbs::local_date_text("2026-02-30T00:00:00Z"), "2026-02-30T00:00:00Z");
  EXPECT_EQ(verbs::local_date_text("yesterday"), "yesterday");
  EXPECT_EQ(verbs::local_date_text(""), "-");
  if (before) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(ProgressLineTest, FitsTheTerminalAndNeverShowsMoreThanAll) {
  verbs::set_language(Language::English);
  EXPECT_EQ(verbs::progress_line(45, 100, 0, std::nullopt, 80),
            "[#############-----------------]  45%  45 B / 100 B");
  EXPECT_EQ(verbs::progress_line(3 << 20, 2 << 20, 1.5 * (1 << 20), std::chrono::seconds(0), 80),
            "[##############################] 100%  3.0 MB / 2.0 MB  1.5 MB/s  0:00 left");
  EXPECT_EQ(verbs::progress_line(0, 0, 0, std::nullopt, 80),
            "[------------------------------]   0%  0 B / 0 B");
  for (int columns : {20, 40, 60, 100}) {
    const std::string line =
        verbs::progress_line(123456789, 987654321, 4.2e6, std::chrono::seconds(3725), columns);
    EXPECT_LT(verbs::display_width(line), static_cast<std::size_t>(std::max(columns, 60))) << line;
    EXPECT_NE(line.find("1:02:05 left"), std::string::npos) << line;
  }
  verbs::set_language(Language::Chinese);
  const std::string chinese = verbs::progress_line(1, 2, 1, std::chrono::seconds(61), 50);
  EXPECT_NE(chinese.find("剩余 1:01"), std::string::npos) << chinese;
  EXPECT_LT(verbs::display_width(chinese), 50u) << chinese;
  verbs::set_language(Language::English);
}

TEST(ProgressBarTest, EachLineCoversTheLastAndClearingLeavesNothing) {
  std::ostringstream terminal;
  verbs::ProgressBar bar(terminal, 80);
  const auto start = verbs::ProgressBar::Clock::now();
  bar.show({500, 1000, "plugins", "a.rb", ""}, start);
  bar.show({1000, 1000, "", "", ""}, start + std::chrono::seconds(1));
  bar.clear();
  const std::string out = terminal.str();
  // Every line starts at the line's start; the last one is blanks that cover the longest.
  std::vector<std::string> lines;
  std::stringstream split(out);
  for (std::string piece; std::getline(split, piece, '\r');) {
    lines.push_back(piece);
  }
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], "");
  EXPECT_NE(lines[2].find("1000 B / 1000 B  1000 B/s  0:00 left"), std::string::npos) << out;
  EXPECT_EQ(lines[3], std::string(lines[2].size(), ' '));
}

TEST(VerbReportsTest, NamesFromArchivesCannotActOnTheTerminal) {
  verbs::set_language(Language::English);
  const json check = {{"entry_count", 3},
                      {"sound", false},
                      {"problems", {{{"entry", "Plugins/evil\x1b[2J.rb"}, {"reason", "bad CRC"}}}},
                      {"warnings", json::array()}};
  const std::string report = verbs::verify_report(check);
  EXPECT_EQ(report.find('\x1b'), std::string::npos) << report;
  EXPECT_NE(report.find("problems found: 1"), std::string::npos) << report;

  const json preview = {
      {"plugins",
       {{"added", {"new\x07.rb"}}, {"replaced", json::array()}, {"removed", {"old.rb"}}}},
      {"shortcuts", nullptr},
      {"env", nullptr}};
  const std::string listed = verbs::preview_report(preview, "2025");
  EXPECT_EQ(listed.find('\x07'), std::string::npos) << listed;
  EXPECT_NE(listed.find("  files removed 1\n    old.rb\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("Shortcuts\n  not restored"), std::string::npos) << listed;

  // The extensions' names, versions and the files their verdicts name, in either language (the
  // English verdict is made from those fields).
  const json reason = {{"kind", "native_code"},
                       {"file", "evil\x1b]0;t\x07/x.so"},
                       {"line", 0},
                       {"detail", "x64-msvcrt-ruby270\x1b[2J.dll"},
                       {"ruby", "2.7"},
                       {"text", "evil\x1b]0;t\x07/x.so 为 Ruby 2.7 编译"}};
  const json with_extensions = {
      {"plugins",
       {{"added", json::array()}, {"replaced", json::array()}, {"removed", json::array()}}},
      {"shortcuts", nullptr},
      {"env", nullptr},
      {"extensions",
       {{"added", {{{"name", "Evil\x1b[2J"}, {"text", "Evil\x1b[2J 1.0"}}}},
        {"replaced", json::array()},
        {"removed", json::array()}}},
      {"compatibility",
       {{"archive_su_version", "2023\x1b"},
        {"target_su_version", "2024"},
        {"archive_ruby", "2.7"},
        {"target_ruby", "3.2"},
        {"incompatible", 1},
        {"extensions",
         {{{"name", "Evil\x1b[2J"},
           {"version", "1\x07"},
           {"verdict", "maybe_incompatible"},
           {"text", "可能不兼容：evil\x1b]0;t\x07/x.so 为 Ruby 2.7 编译"},
           {"reasons", {reason}}}}}}}};
  for (Language language : {Language::English, Language::Chinese}) {
    verbs::set_language(language);
    const std::string report = verbs::preview_report(with_extensions, "2024");
    EXPECT_EQ(report.find_first_of("\x07\x1b"), std::string::npos) << report;
    EXPECT_NE(report.find("Evil\\x1b[2J 1\\x07"), std::string::npos) << report;
  }
  verbs::set_language(Language::English);
  const json extensions = {{{"name", "Evil\x1b[2J"},
                            {"version", "1\x07"},
                            {"creator", "\x1b]0;me\x07"},
                            {"files", 1},
                            {"bytes", 10}}};
  const json others = {{"names", {"read\x1bme"}}, {"files", 1}, {"bytes", 4}};
  const std::string table = verbs::extensions_report(extensions, others);
  EXPECT_EQ(table.find_first_of("\x07\x1b"), std::string::npos) << table;
  EXPECT_NE(table.find("Evil\\x1b[2J"), std::string::npos) << table;
}

// A kept history's run says what it removed and, for an archive that was to go but could not,
// that it is still there and why, in either language; names from the folder cannot act on the
// terminal.
TEST(VerbReportsTest, ABackupSaysWhatItRemovedAndWhatItLeft) {
  const json answer = {
      {"su_version", "2024"},
      {"skipped", false},
      {"path", "/h/MyBackup_SU2024_261216.tarn"},
      {"bytes", 2048},
      {"removed", {"/h/old\x1b[2J.tarn"}},
      {"not_removed", {{{"path", "/h/held.tarn"}, {"reason", "Device or resource busy"}}}}};
  const struct {
    Language language;
    const char *expected;
  } cases[] = {
      {Language::English, "Backed up SketchUp 2024 to /h/MyBackup_SU2024_261216.tarn (2.0 KB)\n"
                          "Removed the older backup /h/old\\x1b[2J.tarn\n"
                          "could not remove the older backup /h/held.tarn; it stays where it is: "
                          "Device or resource busy\n"},
      {Language::Chinese, "已备份 SketchUp 2024 到 /h/MyBackup_SU2024_261216.tarn（2.0 KB）\n"
                          "已删除较旧的备份 /h/old\\x1b[2J.tarn\n"
                          "未能删除较旧的备份 /h/held.tarn，它仍在原处：Device or resource busy\n"},
  };
  for (const auto &c : cases) {
    verbs::set_language(c.language);
    EXPECT_EQ(verbs::backup_report(answer), c.expected);
  }
  verbs::set_language(Language::English);
  EXPECT_EQ(verbs::backup_report({{"su_version", "2024"}, {"skipped", true}, {"path", nullptr}}),
            "SketchUp 2024 is unchanged since the last backup; skipped\n");
}

TEST(VerbReportsTest, TheArchiveIsDescribedAsTheRestorePanelDoes) {
  verbs::set_language(Language::Chinese);
  const json info = {{"engine", "v2"},
                     {"data",
                      {{"creator_version", "0.5.6"},
                       {"su_version", "2024"},
                       {"created_at", ""},
                       {"description", ""},
                       {"payload",
                        {{"has_plugins", true},
                         {"plugins_count", 0},
                         {"has_shortcuts", true},
                         {"has_env", true},
                         {"env_count", 3}}}}}};
  EXPECT_EQ(verbs::info_report(info), "创建程序:  dezoza 0.5.6\n"
                                      "SketchUp:  2024\n"
                                      "创建日期:  -\n"
                                      "备注:      无备注说明\n"
                                      "插件:      0 个第三方插件\n"
                                      "快捷键:    ? 个系统快捷键\n"
                                      "环境设置:  系统设置 + 3 个模板/样式\n");
  EXPECT_EQ(verbs::parts_held(info), (Parts{true, true, true}));
  const json legacy = {{"engine", "v1"}, {"data", {{"includes_shortcuts", false}}}};
  EXPECT_EQ(verbs::parts_held(legacy), (Parts{true, false, false}));
  EXPECT_NE(verbs::info_report(legacy).find("兼容模式"), std::string::npos);
  verbs::set_language(Language::English);
}

} // namespace
} // namespace tarn::test
