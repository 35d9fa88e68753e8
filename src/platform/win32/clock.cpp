#include "platform/win32/windows_api.h"

#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace kld::platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME) and 1970-01-01.
constexpr int64_t kEpochOffsetSeconds = 11644473600LL;
constexpr int64_t kIntervalsPerSecond = 10000000LL;

DateTimeParts PartsOf(const SYSTEMTIME& time, int millisecond) {
  DateTimeParts p;
  p.year = time.wYear;
  p.month = time.wMonth;
  p.day = time.wDay;
  p.hour = time.wHour;
  p.minute = time.wMinute;
  p.second = time.wSecond;
  p.millisecond = millisecond;
  return p;
}

class WindowsClock : public Clock {
 public:
  TDateTime Now() override {
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    return EncodeDateTime(PartsOf(local, local.wMilliseconds));
  }
  // Milliseconds since the system started, the time it was suspended
  // included; never set, never wraps.
  int64_t Monotonic() override { return static_cast<int64_t>(::GetTickCount64()); }
  void Sleep(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  // Milliseconds since the system started; wraps after 49.7 days.
  uint32_t TickCount() override { return ::GetTickCount(); }
};

}  // namespace

Clock& SystemClock() {
  static WindowsClock clock;
  return clock;
}

// The local time that was in force at that moment (daylight saving time of
// that date, not of today).
bool UtcToLocalDateTime(int64_t seconds, int32_t nanoseconds, TDateTime& out) {
  if (seconds < -kEpochOffsetSeconds) return false;
  const uint64_t intervals = static_cast<uint64_t>(seconds + kEpochOffsetSeconds) *
                                 kIntervalsPerSecond + static_cast<uint64_t>(nanoseconds) / 100u;
  FILETIME fileTime{static_cast<DWORD>(intervals), static_cast<DWORD>(intervals >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!::FileTimeToSystemTime(&fileTime, &utc)) return false;
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
  out = EncodeDateTime(PartsOf(local, nanoseconds / 1000000));
  return true;
}

}  // namespace kld::platform
