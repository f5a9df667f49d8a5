#include "platform/clock.h"

namespace tarn::platform {

std::optional<CalendarTime> utc_time(std::time_t moment) {
  std::tm utc{};
  if (::gmtime_r(&moment, &utc) == nullptr) {
    return std::nullopt;
  }
  return calendar_time(utc, 0);
}

std::optional<CalendarTime> local_time(std::time_t moment) {
  // localtime_r need not look at TZ again; tzset makes a changed zone count.
  ::tzset();
  std::tm local{};
  if (::localtime_r(&moment, &local) == nullptr) {
    return std::nullopt;
  }
  return calendar_time(local, local.tm_gmtoff);
}

} // namespace tarn::platform
