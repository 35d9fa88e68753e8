#pragma once
// For tests only: the end-to-end tests run the service under libfaketime
// with its wall clock sped up, which leaves the monotonic clock (and so the
// network time limits) real. The environment variable KLD_TIMER_SPEED makes
// the system clock's Monotonic() run as many times faster, so the service's
// timers keep pace with that wall clock.

#include <cstdint>

namespace kld::platform {

// The speed the text of KLD_TIMER_SPEED asks for: a whole number from 1 to
// 100000. Anything else (no variable, empty, not a number, out of range)
// gives 1, real time.
int64_t TimerSpeedFrom(const char* text);

}  // namespace kld::platform
