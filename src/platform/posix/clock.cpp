/*
 * Implements the system clock on POSIX clock_gettime: wall-clock time from CLOCK_REALTIME
 * converted to local time, and both Monotonic() and TickCount() from CLOCK_BOOTTIME, so they also
 * count suspended time. SystemClock() hands out one function-local instance.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>


namespace kld::platform {
namespace {

class PosixClock : public Clock {
 public:
  TDateTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    TDateTime out = 0;
    // The conversion's result is not checked, so the returned value stays 0 when it fails.
    UtcToLocalDateTime(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec), out);
    return out;
  }
  int64_t Monotonic() override {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Seconds and nanoseconds are joined into milliseconds, truncating: 12 s and 345,678,901 ns
    // give 12345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  void Sleep(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  uint32_t TickCount() override {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The cast keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(ms);
  }
};

}  // namespace

Clock& SystemClock() {
  static PosixClock clock;
  return clock;
}

bool UtcToLocalDateTime(int64_t seconds, int32_t nanoseconds, TDateTime& out) {
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  // localtime_r applies the machine's time zone and summer time.
  if (!localtime_r(&t, &local)) return false;
  DateTimeParts p;
  // tm counts years from 1900 and months from 0, hence the offsets.
  p.year = local.tm_year + 1900;
  p.month = local.tm_mon + 1;
  p.day = local.tm_mday;
  p.hour = local.tm_hour;
  p.minute = local.tm_min;
  p.second = local.tm_sec;
  // Truncated: 999,999,999 ns give 999 ms.
  p.millisecond = nanoseconds / 1000000;
  out = EncodeDateTime(p);
  return true;
}

}  // namespace kld::platform
