// The Windows clock's conversion of file times into local date-times,
// compared with the C runtime's own breakdown of the same moments.

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/test_system.h"

namespace kld::platform {
namespace {

TEST(Win32ClockTest, UtcMomentsBecomeTheLocalTimeOfTheirDate) {
  // Midwinter and midsummer, so that daylight saving time shows where the
  // zone has it.
  for (const std::time_t moment : {std::time_t{1204722429}, std::time_t{1215345600}}) {
    TDateTime converted = 0;
    ASSERT_TRUE(UtcToLocalDateTime(moment, 250000000, converted));
    const std::tm local = test::LocalTimeOf(moment);
    DateTimeParts expected;
    expected.year = local.tm_year + 1900;
    expected.month = local.tm_mon + 1;
    expected.day = local.tm_mday;
    expected.hour = local.tm_hour;
    expected.minute = local.tm_min;
    expected.second = local.tm_sec;
    expected.millisecond = 250;
    EXPECT_DOUBLE_EQ(converted, EncodeDateTime(expected)) << moment;
  }
}

TEST(Win32ClockTest, MomentsBeforeTheFileTimeEpochCannotBeConverted) {
  TDateTime untouched = 42;
  EXPECT_FALSE(UtcToLocalDateTime(-11644473601LL, 0, untouched));
  EXPECT_EQ(untouched, 42);
}

}  // namespace
}  // namespace kld::platform
