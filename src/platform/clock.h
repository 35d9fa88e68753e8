#pragma once
// Wall-clock time in local time, a monotonic clock, sleeping and the system
// tick counter. The service's main loop takes a Clock so tests can drive its
// timers.
//
// Wall-clock time is for what is shown or stored (log stamps, receipts, file
// identities); it may step back or forward at any moment (summer time, a
// time service, an administrator). Intervals are measured on Monotonic().

#include <cstdint>

#include "base/date_time.h"

namespace kld::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date-time. Thread-safe.
  virtual TDateTime Now() = 0;
  // Milliseconds since an unspecified start on a clock that is never set:
  // it only moves forward, whatever happens to the wall clock, and counts
  // the time the machine was suspended too (so a period that ran out during
  // a suspension is due on waking, as by the wall clock). Only differences
  // mean anything. Thread-safe. POSIX: CLOCK_BOOTTIME; Windows:
  // GetTickCount64.
  virtual int64_t Monotonic() = 0;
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
