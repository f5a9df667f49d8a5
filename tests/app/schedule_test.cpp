#include "app/verbs/schedule_definition.h"
#include "app/verbs/schedule_log.h"
#include "app/verbs/texts.h"
#include "platform/fs.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace {

using verbs::Frequency;
using verbs::Schedule;

// A folder holding every character each consumer reads specially.
Schedule awkward() {
  return Schedule{"2030 Beta", Frequency::Weekly, 7, 5, "/home/u/My %h $HOME \\ \"q\" 'x'",
                  3,           "plugins,env"};
}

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
    EXPECT_EQ(verbs::systemd_quoted(c.word), c.quoted) << c.word;
  }
}

TEST(ScheduleDefinition, UnitsAreWrittenExactly) {
  const std::string record =
      "{\"at\":\"07:05\",\"folder\":\"/home/u/My %h $HOME \\\\ \\\"q\\\" 'x'\","
      "\"frequency\":\"weekly\",\"keep\":3,\"parts\":\"plugins,env\",\"version\":\"2030 Beta\"}";
  EXPECT_EQ(verbs::service_unit(awkward(), "/opt/my tarn/tarn"),
            "# Written by tarn schedule; record: " + record +
                "\n[Unit]\nDescription=tarn: back up SketchUp 2030 Beta\n\n[Service]\n"
                "Type=oneshot\n"
                "ExecStart=\"/opt/my tarn/tarn\" \"backup\" \"--version\" \"2030 Beta\" "
                "\"--to-folder\" \"/home/u/My %%h $$HOME \\\\ \\\"q\\\" 'x'\" \"--keep\" \"3\" "
                "\"--parts\" \"plugins,env\" \"--yes\" \"--log\"\n");
  EXPECT_EQ(verbs::timer_unit(awkward()),
            "# Written by tarn schedule; record: " + record +
                "\n[Unit]\nDescription=tarn: back up SketchUp 2030 Beta weekly at 07:05\n\n"
                "[Timer]\nOnCalendar=Mon *-*-* 07:05:00\nPersistent=true\n\n"
                "[Install]\nWantedBy=timers.target\n");
  Schedule daily = awkward();
  daily.frequency = Frequency::Daily;
  daily.hour = 23;
  daily.minute = 0;
  EXPECT_NE(verbs::timer_unit(daily).find("\nOnCalendar=*-*-* 23:00:00\n"), std::string::npos);
  EXPECT_EQ(verbs::unit_stem("2030 Beta"), "tarn-backup-2030-Beta");
}

TEST(ScheduleDefinition, OnlyTheProgramsOwnUnitsAreRead) {
  const auto back = verbs::schedule_of_unit(verbs::timer_unit(awkward()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->folder, awkward().folder);
  EXPECT_EQ(back->frequency, Frequency::Weekly);
  EXPECT_EQ(verbs::time_of_day_text(*back), "07:05");
  EXPECT_EQ(back->parts, "plugins,env");
  for (std::string_view other :
       {"[Unit]\nDescription=tarn-backup-2024\n", "# Written by tarn schedule; record: {\n",
        "# Written by tarn schedule; record: {\"version\":\"2024\"}\n",
        " # Written by tarn schedule; record: {}\n"}) {
    EXPECT_FALSE(verbs::schedule_of_unit(other)) << other;
  }
}

TEST(ScheduleDefinition, TimeOfDay) {
  EXPECT_EQ(verbs::time_of_day("00:00"), (std::pair{0, 0}));
  EXPECT_EQ(verbs::time_of_day("23:59"), (std::pair{23, 59}));
  for (std::string_view bad : {"24:00", "12:60", "7:05", "07:5", "07-05", "", "07:05 ", "ab:cd"}) {
    EXPECT_FALSE(verbs::time_of_day(bad)) << bad;
  }
}

TEST(ScheduleDefinition, CrontabLineQuotesForShAndCron) {
  EXPECT_EQ(verbs::crontab_line(awkward(), "/opt/it's/tarn"),
            "5 7 * * 1 '/opt/it'\\''s/tarn' 'backup' '--version' '2030 Beta' '--to-folder' "
            "'/home/u/My \\%h $HOME \\ \"q\" '\\''x'\\''' '--keep' '3' '--parts' 'plugins,env' "
            "'--yes' '--log'");
  Schedule daily = awkward();
  daily.frequency = Frequency::Daily;
  EXPECT_TRUE(verbs::crontab_line(daily, "/t")->starts_with("5 7 * * * '/t' "));
  Schedule broken = awkward();
  broken.folder = "/a\nb";
  EXPECT_FALSE(verbs::crontab_line(broken, "/t"));
}

TEST(ScheduleDefinition, TaskXmlHoldsTheTaskAsGiven) {
  Schedule schedule = awkward();
  schedule.folder = "C:\\Users\\Me\\R&D <old> \"x\"\\";
  const auto xml = verbs::task_xml(schedule, "C:\\Program Files\\tarn\\tarn.exe");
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
  EXPECT_NE(verbs::task_xml(schedule, "C:\\t.exe")->find("<ScheduleByDay>"), std::string::npos);
  EXPECT_EQ(verbs::task_name("2030 Beta"), "tarn\\Backup SketchUp 2030 Beta");
  // The Task Scheduler would expand these, or XML cannot carry them.
  for (std::string folder : {"C:\\100%", "C:\\%USERNAME%", "C:\\a\nb", "C:\\a\x01"}) {
    schedule.folder = folder;
    EXPECT_FALSE(verbs::task_xml(schedule, "C:\\t.exe")) << folder;
  }
}

TEST(ScheduleLog, OneLinePerRun) {
  verbs::set_language(Language::English);
  const platform::CalendarTime when{2025, 3, 1, 12, 0, 5, -(5 * 3600 + 30 * 60)};
  verbs::ScheduledRun written{"2024",
                              verbs::ScheduledRun::Outcome::Written,
                              "/b/MyBackup_SU2024_250301.tarn",
                              1536,
                              "",
                              {"old1.tarn", "old2.tarn"}};
  EXPECT_EQ(verbs::schedule_log_line(written, when),
            "2025-03-01 12:00:05 -05:30\tSketchUp 2024\twritten /b/MyBackup_SU2024_250301.tarn "
            "(1.5 KB)\tremoved: old1.tarn, old2.tarn");
  verbs::ScheduledRun skipped{"2024", verbs::ScheduledRun::Outcome::Skipped, "/b/a.tarn", 0, "",
                              {}};
  EXPECT_EQ(verbs::schedule_log_line(skipped, {2025, 1, 2, 3, 4, 5, 28800}),
            "2025-01-02 03:04:05 +08:00\tSketchUp 2024\tskipped, unchanged since /b/a.tarn\t"
            "nothing removed");
  verbs::ScheduledRun failed{"2024", verbs::ScheduledRun::Outcome::Failed, "",
                             0,      "disk full\nsecond line\tand a tab",  {"a\nb.tarn"}};
  EXPECT_EQ(verbs::schedule_log_line(failed, {2025, 1, 2, 3, 4, 5, 0}),
            "2025-01-02 03:04:05 +00:00\tSketchUp 2024\tfailed: disk full\\x0asecond "
            "line\\x09and a tab\tremoved: a\\x0ab.tarn");
}

TEST(ScheduleLog, RunsAddLinesToTheStateFolder) {
  TempDir temp;
  ScopedEnv state("XDG_STATE_HOME", platform::path_text(temp.path()));
  verbs::ScheduledRun run{"2024", verbs::ScheduledRun::Outcome::Skipped, "/b/a.tarn", 0, "", {}};
  ASSERT_TRUE(verbs::append_schedule_log(run));
  run.version = "2025";
  ASSERT_TRUE(verbs::append_schedule_log(run));
  std::error_code ec;
  const auto text = platform::read_file(temp.path() / "tarn" / "schedule.log", ec);
  ASSERT_TRUE(text) << ec.message();
  const std::size_t first_end = text->find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_NE(text->substr(0, first_end).find("\tSketchUp 2024\t"), std::string::npos);
  EXPECT_NE(text->find("\tSketchUp 2025\t", first_end), std::string::npos);
  EXPECT_TRUE(text->ends_with("\n"));
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
}

} // namespace
} // namespace tarn::test
