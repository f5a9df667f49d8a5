// The scheduled backups as the page and `tarn schedule` both see them: what this system's
// scheduler can take, the program's own schedules with the last run of each, and the one way
// to add, replace and remove one. Each call answers a structure or the one failure it met.
#pragma once

#include "app/schedule_definition.h"
#include "app/schedule_log.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

enum class SchedulerKind { Systemd, TaskScheduler };

struct SchedulerState {
  SchedulerKind kind = SchedulerKind::Systemd;
  // Why no schedule can be saved here now; nothing when one can.
  std::optional<Failure> unavailable;
  // Without a systemd user session: the crontab line of each schedule listed, for cron to run
  // it instead (where one can be written).
  std::vector<std::string> crontab_lines;
};

// Why no schedule can be saved now (SchedulerState::unavailable) in language, followed by the
// crontab lines that would run the schedules listed, each on a line of its own; "" when the
// scheduler is available.
std::string scheduler_unavailable_text(const SchedulerState &state, Language language);

struct ScheduleEntry {
  Schedule schedule;
  // The newest line of the log for the schedule's version.
  std::optional<LoggedRun> last_run;

  // {"suVersion", "frequency", "at", "folder", "keep", "parts", "lastRun": null or {"time",
  // "outcome", "archive", "bytes", "reason", "removed"}}, as the page reads it.
  nlohmann::json to_json() const;
};

struct ScheduleOverview {
  SchedulerState scheduler;
  std::vector<ScheduleEntry> schedules; // by version
  // The newest failed run of any version that is later than the failures the user saw
  // (acknowledge_schedule_failure).
  std::optional<LoggedRun> unseen_failure;

  // {"scheduler": {"available", "kind": "systemd" or "task_scheduler", "reason" (Chinese, only
  // when not available)}, "schedules": [ScheduleEntry::to_json()], "unseenFailure": null or
  // {"time", "suVersion", "reason"}}.
  nlohmann::json to_json() const;
};

// The parts the schedule backs up, as --parts takes them ("plugins", "shortcuts", "env"); none
// for every part.
std::vector<std::string> schedule_parts(const Schedule &schedule);

// The schedules the program registered, read from its own files only (systemd units carrying
// its first line, its copies of the tasks it registered); anyone else's are never listed.
Result<ScheduleOverview> list_schedules();

// A schedule as the page and the verb ask for it, before it is checked.
struct ScheduleRequest {
  std::string version;
  std::string frequency; // "daily" or "weekly"
  std::string at;        // "HH:MM"
  std::string folder;    // absolute, and an existing folder
  std::uint64_t keep = 0;
  std::vector<std::string> parts; // as --parts takes them; none for every part
};

// Adds the version's schedule, or replaces the one it has: the version installed, the folder
// absolute and existing, keep at least 1, the time of day valid. Answers the schedule as it
// was registered.
Result<ScheduleEntry> save_schedule(const ScheduleRequest &request);

// Whether the version had a schedule, which is now gone.
Result<bool> remove_schedule(std::string_view version);

// Records that the failed runs up to `time` (RFC 3339) have been seen, in a small file beside
// the log; a time before one already recorded changes nothing.
Status acknowledge_schedule_failure(std::string_view time);

} // namespace tarn
