#include "platform/clock.h"

#include <time.h>

namespace tarn::platform {

std::optional<CalendarTime> utc_time(std::time_t moment) {
  std::tm utc{};
  if (::gmtime_s(&utc, &moment) != 0) {
    return std::nullopt;
  }
  return calendar_time(utc, 0);
}

std::optional<CalendarTime> local_time(std::time_t moment) {
  // The C runtime reads the zone once; _tzset makes a changed zone count.
  ::_tzset();
  std::tm local{};
  if (::localtime_s(&local, &moment) != 0) {
    return std::nullopt;
  }
  // The runtime keeps no offset with the result: read as UTC, the local wall-clock time is
  // exactly the offset (daylight saving time included) ahead of the moment.
  std::tm as_utc = local;
  const std::time_t wall_clock = ::_mkgmtime(&as_utc);
  if (wall_clock == static_cast<std::time_t>(-1)) {
    return std::nullopt;
  }
  return calendar_time(local, static_cast<long>(wall_clock - moment));
}

} // namespace tarn::platform
