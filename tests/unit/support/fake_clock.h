#pragma once
// A clock that stands still until the test moves it, and a short way to
// write a local date-time. Time that passes (Advance) moves the wall clock
// and the monotonic clock alike; setting the wall clock (Set) leaves the
// monotonic clock where it is, as on a real machine.

#include <cmath>
#include <cstdint>

#include "base/date_time.h"
#include "platform/clock.h"

namespace kld::test {
inline namespace support {

class FakeClock : public platform::Clock {
 public:
  explicit FakeClock(TDateTime now) : FNow(now) {}
  TDateTime Now() override { return FNow; }
  int64_t Monotonic() override { return FMonotonic; }
  void Sleep(int) override {}
  uint32_t TickCount() override { return 0; }
  // The wall clock is set to another time, earlier or later.
  void Set(TDateTime now) { FNow = now; }
  // The given seconds pass.
  void Advance(double seconds) {
    FNow = FNow + seconds * kOneSecond;
    FMonotonic += std::llround(seconds * 1000);
  }

 private:
  TDateTime FNow;
  int64_t FMonotonic = 1000000;
};

inline TDateTime MakeTime(int year, int month, int day, int hour, int minute, int second,
                          int ms = 0) {
  DateTimeParts p;
  p.year = year;
  p.month = month;
  p.day = day;
  p.hour = hour;
  p.minute = minute;
  p.second = second;
  p.millisecond = ms;
  return EncodeDateTime(p);
}

}  // namespace support
}  // namespace kld::test
