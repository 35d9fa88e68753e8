#pragma once
// Wall-clock time in local time, sleeping and the system tick counter. The
// service's main loop takes a Clock so tests can drive its timers.

#include <cstdint>

#include "base/date_time.h"

namespace kld::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date-time. Thread-safe.
  virtual TDateTime Now() = 0;
  // Blocks the calling thread for the given milliseconds.
  virtual void Sleep(int milliseconds) = 0;
  // Milliseconds since the system started, modulo 2^32.
  virtual uint32_t TickCount() = 0;
};

// The real clock; lives for the whole process.
Clock& SystemClock();

// Converts a UTC time (seconds and nanoseconds since 1970) into a local
// date-time; false when the system cannot convert it.
bool UtcToLocalDateTime(int64_t seconds, int32_t nanoseconds, TDateTime& out);

}  // namespace kld::platform
