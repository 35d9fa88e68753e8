// The cached line stamp against the formatting it stands for, over times
// that cross seconds, days and years, step back, and round up.

#include "common/log_stamp.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kld {
namespace {

const char* const kFormat = "ddd yy/mm/dd hh:nn:ss.zzz";

TEST(LogStampTest, GivesWhatFormattingGivesForEveryTimeInTurn) {
  const TDateTime ms = kOneSecond / 1000;
  const TDateTime base = EncodeDateTime({2026, 12, 8, 3, 50, 17, 42});
  const TDateTime yearEnd = EncodeDateTime({2026, 12, 31, 23, 59, 59, 999});
  const std::vector<TDateTime> times = {
      base,
      base,                             // the same instant again
      base + 500 * ms,                  // later in the same second
      base + 958 * ms,                  // .000 of the next second
      base + 957 * ms,                  // back into the second before
      base + 957.6 * ms,                // rounds up to .000 of the next second
      base + 957.4 * ms,                // rounds down
      yearEnd,                          // last millisecond of the year
      yearEnd + 0.6 * ms,               // rounds into the next year
      yearEnd + ms,
      base - 1,                         // a day back: the same second of another day
      base + 1,
      EncodeDateTime({1999, 3, 1, 0, 0, 0, 0}) - ms,  // across a century and a leap day
      -1.25,                            // before 30 December 1899
      -1.25 + 999 * ms,
      -1.25 + 1000 * ms,
      0,
  };
  TLogStamp stamp;
  for (TDateTime t : times) EXPECT_EQ(stamp.Of(t), FormatDateTime(kFormat, t)) << t;
}

TEST(LogStampTest, RandomWalkAgreesWithFormatting) {
  std::mt19937 random(8122026);
  std::uniform_real_distribution<double> step(-0.3, 1.0);
  TDateTime t = EncodeDateTime({2026, 12, 8, 23, 59, 50, 0});
  TLogStamp stamp;
  for (int i = 0; i < 20000; ++i) {
    t += step(random) * kOneSecond / 50;
    ASSERT_EQ(stamp.Of(t), FormatDateTime(kFormat, t)) << i << " " << t;
  }
}

}  // namespace
}  // namespace kld
