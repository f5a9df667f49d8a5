#include "support/test_support.h"
#include "support/zip_inspect.h"
#include "zip/zip_writer.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

using tarn::test::PrintTo;

using namespace std::chrono;

struct DosCase {
  const char *label;
  std::int64_t unix_seconds;
  DosDateTime expected;
};

class DosTimeTest : public ::testing::TestWithParam<DosCase> {};

TEST_P(DosTimeTest, UtcFieldsInTwoSecondStepsWithinTheRange) {
  system_clock::time_point moment{seconds(GetParam().unix_seconds) + milliseconds(999)};
  EXPECT_EQ(dos_date_time_utc(moment), GetParam().expected);
}

constexpr std::uint16_t date(int y, int m, int d) {
  return static_cast<std::uint16_t>(((y - 1980) << 9) | (m << 5) | d);
}
constexpr std::uint16_t time_of(int h, int m, int s) {
  return static_cast<std::uint16_t>((h << 11) | (m << 5) | (s / 2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosTimeTest,
    ::testing::Values(
        // 2025-03-05T06:07:31Z: the odd second is rounded down.
        DosCase{"OddSecond", 1741154851, {time_of(6, 7, 30), date(2025, 3, 5)}},
        DosCase{"FirstMoment", 315532800, {0, date(1980, 1, 1)}},
        DosCase{"Before1980", 315532799, {0, date(1980, 1, 1)}},
        DosCase{"Epoch", 0, {0, date(1980, 1, 1)}},
        // 2107-12-31T23:59:59Z, the last moment the fields can hold.
        DosCase{"LastMoment", 4354819199, {time_of(23, 59, 58), date(2107, 12, 31)}},
        DosCase{"After2107", 4354819200, {0, date(1980, 1, 1)}}));

TEST(EntryOptionsTest, TakeTheCurrentUtcTime) {
  test::ScopedZone zone("Asia/Shanghai");
  DosDateTime before = dos_date_time_utc(system_clock::now());
  EntryOptions options = make_entry_options(true);
  DosDateTime after = dos_date_time_utc(system_clock::now());
  EXPECT_TRUE(options.compress);
  EXPECT_TRUE(options.modified == before || options.modified == after);
}

} // namespace
} // namespace tarn
