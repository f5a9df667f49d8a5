// Calendar time from the system's clock and time zone.
#pragma once

#include <ctime>
#include <optional>

namespace tarn::platform {

struct CalendarTime {
  int year = 1970;
  int month = 1; // 1 to 12
  int day = 1;   // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0; // 0 to 60 (a leap second)
  // How far this time is ahead of UTC, in seconds: 28800 for China, 0 for UTC itself.
  long utc_offset = 0;
};

// The C library's broken-down time with the offset of its zone.
CalendarTime calendar_time(const std::tm &broken_down, long utc_offset);

// The moment in UTC; nothing when the system cannot represent it.
std::optional<CalendarTime> utc_time(std::time_t moment);
// The moment in the user's time zone as it is set now (a changed zone counts), with daylight
// saving time; nothing when the system cannot tell.
std::optional<CalendarTime> local_time(std::time_t moment);

} // namespace tarn::platform
