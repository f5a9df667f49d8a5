// What a scheduled backup is, and the texts that register it with each system's scheduler:
// systemd user units, a crontab line, a Task Scheduler task. Pure functions of the schedule and
// the program's path, so that every byte the system reads can be checked without the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

enum class Frequency { Daily, Weekly };

// A weekly schedule runs on Mondays.
struct Schedule {
  std::string version; // a version name: digits, letters and single spaces
  Frequency frequency = Frequency::Daily;
  int hour = 12;
  int minute = 0;
  std::string folder; // absolute, UTF-8
  std::uint64_t keep = 1;
  std::string parts; // as --parts takes it; empty for every part
};

// "daily" and "weekly", as records, the page and the log's readers say them.
std::string_view frequency_word(Frequency frequency);
std::optional<Frequency> frequency_of(std::string_view word);

// "HH:MM" as --at takes it; nothing for anything else.
std::optional<std::pair<int, int>> time_of_day(std::string_view text);
std::string time_of_day_text(const Schedule &schedule);

// The arguments after the program's path: the backup the schedule runs, with --log so that the
// run adds its line to the schedule log.
std::vector<std::string> backup_arguments(const Schedule &schedule);

// The record the definitions carry, one line of JSON, and the schedule read back from it.
std::string schedule_record(const Schedule &schedule);
std::optional<Schedule> schedule_from_record(std::string_view record);

// systemd: the units' name without its suffix ("tarn-backup-2030-Beta"); a version holds no
// '-', so each name stands for one version.
std::string unit_stem(std::string_view version);
// One word of a unit's command line as systemd reads it back: in double quotes, with C escapes
// for '\\', '"' and control characters, and "%%" and "$$" so that no specifier or variable is
// expanded.
std::string systemd_quoted(std::string_view word);
// The line every unit file the program writes begins with; only files carrying it are listed or
// removed.
inline constexpr std::string_view kUnitMarker = "# Written by tarn schedule; record: ";
std::string service_unit(const Schedule &schedule, const std::string &program);
std::string timer_unit(const Schedule &schedule);
// The schedule a unit file of the program records; nothing for any other file.
std::optional<Schedule> schedule_of_unit(std::string_view unit_text);

// cron: the word as /bin/sh reads it back, in single quotes.
std::string sh_quoted(std::string_view word);
// The crontab line (without its newline): sh-quoted words with each '%' escaped, since cron
// makes a bare one a newline. Nothing when a word holds a line break, which no crontab line can,
// or another character a message would have to show escaped, so that a line given is exact.
std::optional<std::string> crontab_line(const Schedule &schedule, const std::string &program);

// Task Scheduler: the task's name, in the program's own folder of tasks.
std::string task_name(std::string_view version);
// The task definition (UTF-8 text; it declares UTF-16, the encoding it is saved in). Nothing
// when a word holds '%' (the Task Scheduler expands %NAME% in the arguments and has no escape)
// or a control character (XML has no way to write most of them).
std::optional<std::string> task_xml(const Schedule &schedule, const std::string &program);

} // namespace tarn
