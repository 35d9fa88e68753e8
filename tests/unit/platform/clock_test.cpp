// The system clock's monotonic milliseconds, and the test speed of its timers.

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/posix/clock_speed.h"

namespace kld::platform {
namespace {

TEST(SystemClockTest, MonotonicMovesOnByAtLeastTheTimeThatPassed) {
  Clock& clock = SystemClock();
  const int64_t before = clock.Monotonic();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t after = clock.Monotonic();
  EXPECT_GE(after - before, 20);
}

TEST(TimerSpeedTest, AWholeNumberFromOneToOneHundredThousandElseRealTime) {
  const std::pair<const char*, int64_t> cases[] = {
      {nullptr, 1}, {"", 1},       {"1", 1},      {"600", 600}, {"100000", 100000},
      {"0", 1},     {"-600", 1},   {"100001", 1}, {"60x", 1},   {"x60", 1},
      {"6.5", 1},   {"99999999999999999999", 1}};
  for (const auto& [text, speed] : cases) EXPECT_EQ(TimerSpeedFrom(text), speed) << (text ? text : "(unset)");
}

}  // namespace
}  // namespace kld::platform
