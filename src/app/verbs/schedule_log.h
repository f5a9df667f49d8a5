// The schedule log: one line per scheduled backup, so that a user can see what the runs nobody
// watched did. A run knows it is scheduled by the hidden --log option that the schedule's
// command line gives `tarn backup`.
//
// The backup verb takes part in two calls: add_log_option(app, options->log) where it defines
// its options, and, when options.log is set, append_schedule_log(run) once the run's outcome is
// known (written, skipped as unchanged, or failed), on every path out of the verb.
#pragma once

#include "platform/clock.h"
#include "platform/result.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::verbs {

struct ScheduledRun {
  enum class Outcome { Written, Skipped, Failed };
  std::string version;
  Outcome outcome = Outcome::Failed;
  std::string archive;     // Written: the archive's path; Skipped: the unchanged one it matches
  std::uint64_t bytes = 0; // Written
  std::string reason;      // Failed: the failure as the verb words it
  std::vector<std::string> removed; // the older archives deleted to keep the count
};

// The hidden --log flag.
void add_log_option(CLI::App &app, bool &log);

// One line without its newline, fields separated by tabs: the time with its UTC offset, the
// version, the outcome, what was removed. Names and reasons are written with their tabs, line
// breaks and other controls escaped, so each run stays one line of the log.
std::string schedule_log_line(const ScheduledRun &run, const platform::CalendarTime &when);

// Adds the run's line, at the time now, to the log (platform::schedule_log_file).
Status append_schedule_log(const ScheduledRun &run);

} // namespace tarn::verbs
