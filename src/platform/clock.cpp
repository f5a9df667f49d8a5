#include "platform/clock.h"

namespace tarn::platform {

CalendarTime calendar_time(const std::tm &broken_down, long utc_offset) {
  return {
      broken_down.tm_year + 1900, broken_down.tm_mon + 1, broken_down.tm_mday, broken_down.tm_hour,
      broken_down.tm_min,         broken_down.tm_sec,     utc_offset};
}

} // namespace tarn::platform
