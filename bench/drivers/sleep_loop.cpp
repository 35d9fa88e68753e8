// The idle benchmark's peer: a bare loop that wakes every 400 ms, as the
// service's main loop does, and does nothing else. Ends on SIGTERM.

#include <time.h>

int main() {
  const timespec pause{0, 400 * 1000 * 1000};
  for (;;) nanosleep(&pause, nullptr);
}
