#pragma once
// A clock that stands still until the test moves it, and a short way to
// write a local date-time.

#include "base/date_time.h"
#include "platform/clock.h"

namespace kld::test {
inline namespace support {

class FakeClock : public platform::Clock {
 public:
  explicit FakeClock(TDateTime now) : FNow(now) {}
  TDateTime Now() override { return FNow; }
  void Sleep(int) override {}
  uint32_t TickCount() override { return 0; }
  void Set(TDateTime now) { FNow = now; }

 private:
  TDateTime FNow;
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
