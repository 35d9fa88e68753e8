// A library the end-to-end tests preload into the service, beside
// libfaketime: it makes CLOCK_BOOTTIME, the clock the service measures its
// timers on, run KLD_E2E_BOOT_CLOCK_SPEED times faster from the first reading
// on. libfaketime speeds up the wall clock and the sleeps, but faking the
// monotonic clocks as well hangs the threads that wait on condition
// variables, so the boot clock is sped up here alone: a test need not wait
// five real minutes for the first update check. Every other clock goes
// through unchanged.

#include <dlfcn.h>
#include <time.h>

#include <cstdlib>
#include <mutex>

namespace {

using ClockGetTime = int (*)(clockid_t, timespec*);

struct BootClock {
  ClockGetTime next = nullptr;
  long long speed = 1;
  long long originNs = -1;  // the real boot time of the first reading
};

long long Nanoseconds(const timespec& ts) { return ts.tv_sec * 1000000000LL + ts.tv_nsec; }

BootClock& State() {
  static BootClock clock;
  static std::once_flag once;
  std::call_once(once, [] {
    clock.next = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
    const char* text = std::getenv("KLD_E2E_BOOT_CLOCK_SPEED");
    const long long speed = text ? std::atoll(text) : 1;
    clock.speed = speed > 0 ? speed : 1;
    timespec now{};
    if (clock.next && clock.next(CLOCK_BOOTTIME, &now) == 0) clock.originNs = Nanoseconds(now);
  });
  return clock;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) {
  BootClock& clock = State();
  if (!clock.next) return -1;
  const int rc = clock.next(id, ts);
  if (rc != 0 || id != CLOCK_BOOTTIME || clock.originNs < 0) return rc;
  const long long scaled = clock.originNs + (Nanoseconds(*ts) - clock.originNs) * clock.speed;
  ts->tv_sec = static_cast<time_t>(scaled / 1000000000LL);
  ts->tv_nsec = static_cast<long>(scaled % 1000000000LL);
  return rc;
}
