// Calendar time and lower case from the Windows back ends.
#include "platform/clock.h"
#include "platform/text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarn::platform {
namespace {

using test::PrintTo;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long days_from_epoch(int year, int month, int day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long year_of_era = year - era * 400;
  const long long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

long long seconds_of(const CalendarTime &time) {
  return days_from_epoch(time.year, time.month, time.day) * 86400 + time.hour * 3600LL +
         time.minute * 60LL + time.second;
}

TEST(WindowsClock, UtcTimeIsTheCalendarOfTheMoment) {
  // 2024-02-29 12:34:56 UTC
  std::optional<CalendarTime> utc = utc_time(1709210096);
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->year, 2024);
  EXPECT_EQ(utc->month, 2);
  EXPECT_EQ(utc->day, 29);
  EXPECT_EQ(utc->hour, 12);
  EXPECT_EQ(utc->minute, 34);
  EXPECT_EQ(utc->second, 56);
  EXPECT_EQ(utc->utc_offset, 0);
}

struct ZoneCase {
  const char *label;
  const char *tz; // the C runtime's TZ spelling
  std::time_t moment;
  long expected_offset;
};

class WindowsLocalTime : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(WindowsLocalTime, CarriesTheOffsetOfItsZoneAtThatMoment) {
  const char *old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  ::_putenv_s("TZ", GetParam().tz);
  std::optional<CalendarTime> local = local_time(GetParam().moment);
  ::_putenv_s("TZ", saved.c_str());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->utc_offset, GetParam().expected_offset);
  // The wall clock is the moment moved by the offset.
  EXPECT_EQ(seconds_of(*local) - local->utc_offset, GetParam().moment);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, WindowsLocalTime,
    ::testing::Values(ZoneCase{"China", "CST-8", 1709210096, 8 * 3600},
                      ZoneCase{"Utc", "UTC0", 1709210096, 0},
                      ZoneCase{"WestOfUtc", "EST5", 1709210096, -5 * 3600},
                      // In July the US Eastern zone keeps daylight saving time.
                      ZoneCase{"SummerTime", "EST5EDT", 1720000000, -4 * 3600}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(WindowsText, LowerCaseCoversTheLettersOfFileNames) {
  EXPECT_EQ(unicode_lower("SU_Sandbox.RB"), "su_sandbox.rb");
  EXPECT_EQ(unicode_lower("ÄÖÜ Éé ΩΣ ЖЯ"), "äöü éé ωσ жя");
  EXPECT_EQ(unicode_lower("插件 ＡＢＣ"), "插件 ａｂｃ");
  EXPECT_EQ(unicode_lower("𐐀"), "𐐨"); // beyond the Basic Multilingual Plane
}

} // namespace
} // namespace tarn::platform
