/*
 * Builds one tab-separated line per scheduled backup run (local time with UTC offset, SketchUp
 * version, outcome, and what was removed) and appends it to the schedule log file; also registers
 * the --log flag that asks for this. append_schedule_log finds where the log lives, formats the
 * line for the current local time and appends it, turning an unknown place or a write error into a
 * failed Status. Text taken from the run is escaped before it goes into a field.
 */
#include "app/verbs/schedule_log.h"

#include "app/verbs/texts.h"
#include "platform/fs.h"
#include "platform/scheduler.h"
#include "platform/text.h"

#include <cstdio>
#include <ctime>

namespace tarn::verbs {

namespace {

constexpr Message kLogHelp{"把结果记入计划备份日志（计划任务使用）",
                           "add the outcome to the schedule log (for scheduled runs)"};
constexpr Message kLogWritten{"已写入 {}（{}）", "written {} ({})"};
constexpr Message kLogSkipped{"未变化，跳过（与 {} 相同）", "skipped, unchanged since {}"};
constexpr Message kLogFailed{"失败：{}", "failed: {}"};
constexpr Message kLogRemoved{"已删除：{}", "removed: {}"};
constexpr Message kLogNothingRemoved{"未删除任何文件", "nothing removed"};
constexpr Message kNoLogFile{"无法确定计划备份日志的位置",
                             "no place for the schedule log is known"};
constexpr Message kLogNotWritten{"无法写入计划备份日志 {}：{}",
                                 "Could not write the schedule log {}: {}"};

// One field of the line: nothing in it may end the field or the line.
std::string field(std::string_view text) { return platform::escape_unprintable(text); }

// The offset is made positive and its sign printed apart; an offset of 19800 seconds gives
// "+05:30" (19800 / 3600 = 5, 19800 / 60 % 60 = 30), and -18000 gives "-05:00".
std::string time_text(const platform::CalendarTime &when) {
  const long offset = when.utc_offset < 0 ? -when.utc_offset : when.utc_offset;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld:%02ld", when.year,
                when.month, when.day, when.hour, when.minute, when.second,
                when.utc_offset < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  return text;
}

} // namespace

void add_log_option(CLI::App &app, bool &log) {
  // The empty group name keeps the flag out of the help listing.
  app.add_flag("--log", log, say(kLogHelp))->group("");
}

std::string schedule_log_line(const ScheduledRun &run, const platform::CalendarTime &when) {
  std::string outcome;
  switch (run.outcome) {
  case ScheduledRun::Outcome::Written:
    // A written run names the archive and its size; a skipped one the archive it matched; a failed
    // one the reason.
    outcome = say(kLogWritten, {run.archive, size_text(static_cast<double>(run.bytes))});
    break;
  case ScheduledRun::Outcome::Skipped:
    outcome = say(kLogSkipped, {run.archive});
    break;
  case ScheduledRun::Outcome::Failed:
    outcome = say(kLogFailed, {run.reason});
    break;
  }
  std::string removed;
  for (const std::string &name : run.removed) {
    removed += (removed.empty() ? "" : ", ") + name;
  }
  // The version, the outcome and the removed list are escaped; the nothing-removed text is a fixed
  // message and goes in as it is.
  return time_text(when) + "\tSketchUp " + field(run.version) + "\t" + field(outcome) + "\t" +
         (run.removed.empty() ? say(kLogNothingRemoved) : field(say(kLogRemoved, {removed})));
}

Status append_schedule_log(const ScheduledRun &run) {
  const auto log = platform::schedule_log_file();
  if (!log) {
    return fail(kNoLogFile);
  }
  // When the local time cannot be had, a default CalendarTime is formatted instead, so the line is
  // still written.
  const auto now = platform::local_time(std::time(nullptr));
  const std::string line = schedule_log_line(run, now.value_or(platform::CalendarTime{})) + "\n";
  std::error_code ec;
  platform::append_to_file(*log, line, ec);
  // The failure names the log's path and the system's error text.
  if (ec) {
    return fail(kLogNotWritten, {platform::path_text(*log), platform::error_text(ec)});
  }
  return {};
}

} // namespace tarn::verbs
