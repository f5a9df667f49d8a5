// The schedule log: one line per scheduled backup, so that the runs nobody watched can be seen
// afterwards, by the page (list_schedules) and by a person reading the file. A run knows it is
// scheduled by the hidden --log option that the schedule's command line gives `tarn backup`.
//
// The line's format has its writer and its reader here, side by side, and nowhere else.
#pragma once

#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct ScheduledRun {
  enum class Outcome { Written, Skipped, Failed };
  std::string version;
  Outcome outcome = Outcome::Failed;
  std::string archive;     // Written: the archive's path; Skipped: the unchanged one it matches
  std::uint64_t bytes = 0; // Written
  std::string reason;      // Failed: the failure as the verb words it
  std::vector<std::string> removed; // the older archives deleted to keep the count

  bool operator==(const ScheduledRun &) const = default;
};

// A run as the log holds it: when it ended, RFC 3339 with the local offset
// ("2025-03-01T12:00:05+08:00").
struct LoggedRun {
  std::string time;
  ScheduledRun run;

  bool operator==(const LoggedRun &) const = default;
};

// "written", "skipped", "failed": the words of the log and of the page.
std::string_view outcome_word(ScheduledRun::Outcome outcome);

// One line without its newline, tab-separated: the time, "SketchUp <version>", the outcome
// word, the archive, the bytes, the reason, how many archives were removed, then each of them.
// Every text is written with its backslashes doubled and its tabs, line breaks and other
// unprintable characters escaped (\xNN, \uNNNN), so each run stays one line that reads back
// byte for byte. The count tells a whole line from one that a write cut short left and the
// next run's line carried on; a line cut short with nothing after it has no line break.
std::string schedule_log_line(const LoggedRun &logged);
// The run a line of the log records; nothing for a line that is not one of ours, or not whole.
std::optional<LoggedRun> parse_schedule_log_line(std::string_view line);

// Adds the run's line, at the time now, to the log (platform::schedule_log_file).
Status append_schedule_log(const ScheduledRun &run);

// The runs of the log, oldest first: every line that ends with a line break and reads back;
// none when there is no log yet.
Result<std::vector<LoggedRun>> read_schedule_log();

} // namespace tarn
