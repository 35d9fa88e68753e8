// The system clock's monotonic milliseconds.

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kld::platform {
namespace {

// Reads the clock on both sides of a 20 ms sleep.
TEST(SystemClockTest, MonotonicMovesOnByAtLeastTheTimeThatPassed) {
  Clock& clock = SystemClock();
  const int64_t before = clock.Monotonic();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t after = clock.Monotonic();
  // sleep_for waits at least the given time, so a monotonic millisecond clock cannot show less
  // than 20.
  EXPECT_GE(after - before, 20);
}

}  // namespace
}  // namespace kld::platform
