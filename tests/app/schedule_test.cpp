/*
 * Checks the text side of scheduling. A Schedule is turned into systemd service and timer units, a
 * crontab line and a Task Scheduler XML document, each quoted the way its consumer needs. It also
 * covers reading a schedule back from a unit's record comment and parsing times of day. The rest
 * covers the schedule log: one tab-separated line per run, escaped so every field stays on that
 * line, its round trip through parse_schedule_log_line, and appending and reading the file under
 * XDG_STATE_HOME.
 */
#include "app/schedule_definition.h"
#include "app/schedule_log.h"
#include "platform/fs.h"
#include "restore/backup_history.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tarn::test {
namespace {

// A folder holding every character each consumer reads specially.
Schedule awkward() {
  // Field order is version, frequency, hour, minute, folder, keep, parts, as the expected 07:05
  // and --keep 3 below show.
  return Schedule{"2030 Beta", Frequency::Weekly, 7, 5, "/home/u/My %h $HOME \\ \"q\" 'x'",
                  3,           "plugins,env"};
}

// The word is wrapped in double quotes. % and $ are doubled so systemd expands no specifiers or
// variables, backslash and double quote get a backslash, and control characters become \n, \t or
// \xNN. Single quotes and non-ASCII text pass through unchanged.
TEST(ScheduleDefinition, SystemdWordsComeBackAsGiven) {
  const struct {
    std::string word;
    std::string quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"two words", "\"two words\""},
      {"", "\"\""},
      {"100%", "\"100%%\""},
      {"%h", "\"%%h\""},
      {"$HOME ${X}", "\"$$HOME $${X}\""},
      {"a\\b", "\"a\\\\b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"it's", "\"it's\""},
      {"line\nbreak\ttab", "\"line\\nbreak\\ttab\""},
      {std::string("bell\x07", 5), "\"bell\\x07\""},
      {"中文", "\"中文\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(systemd_quoted(c.word), c.quoted) << c.word;
  }
}

// The record comment is a JSON object with sorted keys and the folder escaped as JSON, and
// schedule_of_unit later rebuilds the schedule from it. In ExecStart each word is systemd-quoted,
// so %h becomes %%h and $HOME becomes $$HOME. Weekly at 07:05 gives OnCalendar=Mon *-*-* 07:05:00,
// daily drops the weekday, and unit_stem replaces the space in 2030 Beta with a hyphen.
TEST(ScheduleDefinition, UnitsAreWrittenExactly) {
  const std::string record =
      "{\"at\":\"07:05\",\"folder\":\"/home/u/My %h $HOME \\\\ \\\"q\\\" 'x'\","
      "\"frequency\":\"weekly\",\"keep\":3,\"parts\":\"plugins,env\",\"version\":\"2030 Beta\"}";
  EXPECT_EQ(service_unit(awkward(), "/opt/my tarn/tarn"),
            "# Written by tarn schedule; record: " + record +
                "\n[Unit]\nDescription=tarn: back up SketchUp 2030 Beta\n\n[Service]\n"
                "Type=oneshot\n"
                "ExecStart=\"/opt/my tarn/tarn\" \"backup\" \"--version\" \"2030 Beta\" "
                "\"--to-folder\" \"/home/u/My %%h $$HOME \\\\ \\\"q\\\" 'x'\" \"--keep\" \"3\" "
                "\"--parts\" \"plugins,env\" \"--yes\" \"--log\"\n");
  EXPECT_EQ(timer_unit(awkward()),
            "# Written by tarn schedule; record: " + record +
                "\n[Unit]\nDescription=tarn: back up SketchUp 2030 Beta weekly at 07:05\n\n"
                "[Timer]\nOnCalendar=Mon *-*-* 07:05:00\nPersistent=true\n\n"
                "[Install]\nWantedBy=timers.target\n");
  Schedule daily = awkward();
  daily.frequency = Frequency::Daily;
  daily.hour = 23;
  daily.minute = 0;
  EXPECT_NE(timer_unit(daily).find("\nOnCalendar=*-*-* 23:00:00\n"), std::string::npos);
  EXPECT_EQ(unit_stem("2030 Beta"), "tarn-backup-2030-Beta");
}

// Only text that starts with the exact header comment and a complete record is read. A unit
// without the header, a truncated JSON object, a record holding only a version, or a header
// indented by one space all give nothing.
TEST(ScheduleDefinition, OnlyTheProgramsOwnUnitsAreRead) {
  const auto back = schedule_of_unit(timer_unit(awkward()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->folder, awkward().folder);
  EXPECT_EQ(back->frequency, Frequency::Weekly);
  EXPECT_EQ(time_of_day_text(*back), "07:05");
  EXPECT_EQ(back->parts, "plugins,env");
  for (std::string_view other :
       {"[Unit]\nDescription=tarn-backup-2024\n", "# Written by tarn schedule; record: {\n",
        "# Written by tarn schedule; record: {\"version\":\"2024\"}\n",
        " # Written by tarn schedule; record: {}\n"}) {
    EXPECT_FALSE(schedule_of_unit(other)) << other;
  }
}

// Exactly two digits, a colon and two digits are required, with hours 00 to 23 and minutes 00 to
// 59. Single digits, another separator, trailing space and empty text are refused.
TEST(ScheduleDefinition, TimeOfDay) {
  EXPECT_EQ(time_of_day("00:00"), (std::pair{0, 0}));
  EXPECT_EQ(time_of_day("23:59"), (std::pair{23, 59}));
  for (std::string_view bad : {"24:00", "12:60", "7:05", "07:5", "07-05", "", "07:05 ", "ab:cd"}) {
    EXPECT_FALSE(time_of_day(bad)) << bad;
  }
}

// Each word is wrapped in single quotes for sh, and a quote inside becomes '\''. The % in the
// folder gets a backslash because cron turns an unescaped % into a line break. Weekly puts 1 in
// the weekday field and daily puts *. A folder holding a line break cannot fit a one-line entry,
// so crontab_line gives nothing.
TEST(ScheduleDefinition, CrontabLineQuotesForShAndCron) {
  EXPECT_EQ(crontab_line(awkward(), "/opt/it's/tarn"),
            "5 7 * * 1 '/opt/it'\\''s/tarn' 'backup' '--version' '2030 Beta' '--to-folder' "
            "'/home/u/My \\%h $HOME \\ \"q\" '\\''x'\\''' '--keep' '3' '--parts' 'plugins,env' "
            "'--yes' '--log'");
  Schedule daily = awkward();
  daily.frequency = Frequency::Daily;
  EXPECT_TRUE(crontab_line(daily, "/t")->starts_with("5 7 * * * '/t' "));
  Schedule broken = awkward();
  broken.folder = "/a\nb";
  EXPECT_FALSE(crontab_line(broken, "/t"));
}

// The program path goes into Command unquoted. The arguments are quoted by Windows command-line
// rules and then XML-escaped, so & becomes &amp; and < becomes &lt;. Weekly uses ScheduleByWeek on
// Monday, daily uses ScheduleByDay, and the time of day rides on StartBoundary.
TEST(ScheduleDefinition, TaskXmlHoldsTheTaskAsGiven) {
  Schedule schedule = awkward();
  schedule.folder = "C:\\Users\\Me\\R&D <old> \"x\"\\";
  const auto xml = task_xml(schedule, "C:\\Program Files\\tarn\\tarn.exe");
  ASSERT_TRUE(xml);
  for (std::string_view part : {
           "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n",
           "<StartBoundary>2024-01-01T07:05:00</StartBoundary>",
           "<ScheduleByWeek>\n        <DaysOfWeek>\n          <Monday />",
           "<StartWhenAvailable>true</StartWhenAvailable>",
           "<LogonType>InteractiveToken</LogonType>",
           "<RunLevel>LeastPrivilege</RunLevel>",
           "<Command>C:\\Program Files\\tarn\\tarn.exe</Command>",
           // The folder's trailing backslash doubled before the closing quote, its quotes escaped,
           // then XML's own escapes.
           "<Arguments>backup --version &quot;2030 Beta&quot; --to-folder "
           "&quot;C:\\Users\\Me\\R&amp;D &lt;old&gt; \\&quot;x\\&quot;\\\\&quot; --keep 3 "
           "--parts plugins,env --yes --log</Arguments>",
       }) {
    EXPECT_NE(xml->find(part), std::string::npos) << part << "\n" << *xml;
  }
  schedule.frequency = Frequency::Daily;
  EXPECT_NE(task_xml(schedule, "C:\\t.exe")->find("<ScheduleByDay>"), std::string::npos);
  EXPECT_EQ(task_name("2030 Beta"), "tarn\\Backup SketchUp 2030 Beta");
  // The Task Scheduler would expand these, or XML cannot carry them.
  for (std::string folder : {"C:\\100%", "C:\\%USERNAME%", "C:\\a\nb", "C:\\a\x01"}) {
    schedule.folder = folder;
    EXPECT_FALSE(task_xml(schedule, "C:\\t.exe")) << folder;
  }
}

// A written run: version, outcome, archive path, 1536 bytes, an empty reason and two removed
// archive names, one of which contains a space.
ScheduledRun written_run() {
  return {"2024", ScheduledRun::Outcome::Written,   "/b/MyBackup_SU2024_250301.tarn", 1536,
          "",     {"/b/old 1.tarn", "/b/old2.tarn"}};
}

// The fields are time, version after a fixed prefix, outcome word, archive, bytes, reason, count
// of removed names, then each name. Text fields write a line break as \x0a, a tab as \x09 and a
// backslash as \\, so the only raw tabs left are separators.
TEST(ScheduleLog, LinesAreTabSeparatedFields) {
  EXPECT_EQ(schedule_log_line({"2025-03-01T12:00:05-05:30", written_run()}),
            "2025-03-01T12:00:05-05:30\tSketchUp 2024\twritten\t/b/MyBackup_SU2024_250301.tarn\t"
            "1536\t\t2\t/b/old 1.tarn\t/b/old2.tarn");
  EXPECT_EQ(schedule_log_line({"2025-01-02T03:04:05+00:00",
                               {"2030 Beta",
                                ScheduledRun::Outcome::Failed,
                                "",
                                0,
                                "disk full\nsecond\tline \\ end",
                                {}}}),
            "2025-01-02T03:04:05+00:00\tSketchUp 2030 Beta\tfailed\t\t0\tdisk "
            "full\\x0asecond\\x09line \\\\ end\t0");
}

// The round trip runs over carriage returns, tabs and line breaks in names and reasons, text that
// already looks like escapes, direction-changing and zero-width characters, bytes that are not
// UTF-8, and an empty removed name. Every case must give one line that parses back equal.
TEST(ScheduleLog, EveryRunReadsBackAsWritten) {
  const struct {
    const char *label;
    ScheduledRun run;
  } cases[] = {
      {"written, with removed archives", written_run()},
      {"skipped", {"2024", ScheduledRun::Outcome::Skipped, "/b/a.tarn", 0, "", {}}},
      {"failed, reason on lines with tabs",
       {"2030 Beta", ScheduledRun::Outcome::Failed, "", 0, "first\nsecond\r\n\tthird", {}}},
      {"names with tabs, line breaks and Chinese",
       {"2024", ScheduledRun::Outcome::Written, "/备份/a\tb\nc.tarn", 7, "", {"/备份/旧\n.tarn"}}},
      {"backslashes that look like escapes",
       {"2024", ScheduledRun::Outcome::Failed, "", 0, "C:\\x0a\\u200e\\\\ and a last \\", {}}},
      {"characters shown escaped, and bytes that are not UTF-8",
       {"2024",
        ScheduledRun::Outcome::Failed,
        "",
        0,
        "bidi \u202e zero-width \u200b bom \ufeff del \x7f c1 \xc2\x85 bad \xff\xfe",
        {}}},
      {"an empty removed name among others",
       {"2024", ScheduledRun::Outcome::Written, "/b/n.tarn", 1, "", {"", "/b/o.tarn"}}},
  };
  for (const auto &c : cases) {
    const LoggedRun logged{"2025-03-01T12:00:05+08:00", c.run};
    const std::string line = schedule_log_line(logged);
    // Both CR and LF are checked, because either one would split a run across lines in the log.
    EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << c.label;
    EXPECT_EQ(parse_schedule_log_line(line), logged) << c.label << "\n" << line;
  }
}

// The parser refuses rather than guesses. Foreign lines, the older free-text layout, a missing
// prefix or empty version, an unknown outcome or escape, a time without offset, a size that is not
// an integer, or fewer names than the count all give nothing.
TEST(ScheduleLog, LinesNotOursOrNotWholeAreIgnored) {
  const std::string good = schedule_log_line({"2025-03-01T12:00:05+08:00", written_run()});
  ASSERT_TRUE(parse_schedule_log_line(good));
  const std::string failed =
      schedule_log_line({"2025-03-02T12:00:05+08:00",
                         {"2024", ScheduledRun::Outcome::Failed, "", 0, "the disk is full", {}}});
  const struct {
    const char *label;
    std::string line;
  } cases[] = {
      {"empty", ""},
      {"another program's", "Mar  1 12:00:05 host cron[12]: job started"},
      {"the old free-text form",
       "2025-03-01 12:00:05 +08:00\tSketchUp 2024\twritten /b/a.tarn (1.5 KB)\tnothing removed"},
      {"no version prefix", "2025-03-01T12:00:05+08:00\t2024\twritten\t/b/a.tarn\t1\t\t0"},
      {"an empty version", "2025-03-01T12:00:05+08:00\tSketchUp \twritten\t/b/a.tarn\t1\t\t0"},
      {"an unknown outcome", "2025-03-01T12:00:05+08:00\tSketchUp 2024\tdone\t/b/a.tarn\t1\t\t0"},
      {"a time without its offset",
       "2025-03-01T12:00:05\tSketchUp 2024\twritten\t/b/a.tarn\t1\t\t0"},
      {"bytes that are no number",
       "2025-03-01T12:00:05+08:00\tSketchUp 2024\twritten\t/b/a.tarn\t1.5 KB\t\t0"},
      {"fewer removed names than counted",
       "2025-03-01T12:00:05+08:00\tSketchUp 2024\twritten\t/b/a.tarn\t1\t\t2\t/b/o.tarn"},
      {"an unknown escape", "2025-03-01T12:00:05+08:00\tSketchUp 2024\tfailed\t\t0\ta\\qb\t0"},
      {"an escape cut short", "2025-03-01T12:00:05+08:00\tSketchUp 2024\tfailed\t\t0\tab\\x0\t0"},
      {"cut short before its removed names", good.substr(0, good.find("\t/b/old 1"))},
      // A write cut short inside the reason, and the next run's line carried on after it.
      {"two lines run together", failed.substr(0, failed.find("full")) + good},
  };
  for (const auto &c : cases) {
    EXPECT_FALSE(parse_schedule_log_line(c.line)) << c.label << "\n" << c.line;
  }
}

// The log sits at XDG_STATE_HOME/tarn/schedule.log, and a missing file reads as an empty list, not
// an error. The foreign line and the final line without a line break are both skipped, so only the
// two appended runs come back, in order. The time that append_schedule_log recorded must be
// accepted by rfc3339_nanoseconds.
TEST(ScheduleLog, RunsAreAppendedAndReadBackInOrder) {
  TempDir temp;
  ScopedEnv state("XDG_STATE_HOME", platform::path_text(temp.path()));
  const Result<std::vector<LoggedRun>> none = read_schedule_log();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  const ScheduledRun first = written_run();
  ScheduledRun second{"2025", ScheduledRun::Outcome::Failed, "", 0, "it\nbroke", {}};
  ASSERT_TRUE(append_schedule_log(first));
  const fs::path log = temp.path() / "tarn" / "schedule.log";
  {
    std::ofstream other(log, std::ios::app | std::ios::binary);
    other << "a line of someone else's\n";
  }
  ASSERT_TRUE(append_schedule_log(second));
  {
    // A write cut short: no line break after it.
    std::ofstream cut(log, std::ios::app | std::ios::binary);
    cut << schedule_log_line({"2025-03-01T12:00:05+08:00", first});
  }
  const Result<std::vector<LoggedRun>> read = read_schedule_log();
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u) << read_file(log);
  EXPECT_EQ((*read)[0].run, first);
  EXPECT_EQ((*read)[1].run, second);
  EXPECT_TRUE(rfc3339_nanoseconds((*read)[0].time)) << (*read)[0].time;
}
} // namespace
} // namespace tarn::test
