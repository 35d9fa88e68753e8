// The Windows program launcher. What a watched program writes into its pipe
// is read and thrown away by a thread of its own, which ends once every
// writer has closed the pipe (the program and whatever it started with the
// pipe inherited); the wait itself looks at the process handle in slices, so
// that a stop request ends it within one slice. Windows keeps no ended
// process waiting to be collected: closing the handle is all.

#include "platform/win32/windows_api.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/win32/spawn.h"

namespace kld::platform {
namespace {

using Milliseconds = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;
using win32::Handle;

// How often a wait looks at the stop request.
constexpr int kWaitSliceMs = 50;

// Reads the pipe until its end on a thread of its own. Without a thread the
// pipe is closed: a program that writes then fails its writes, but never
// blocks.
void DiscardInBackground(Handle output) {
  try {
    std::thread([output = std::move(output)] {
      char buffer[16384];
      DWORD read = 0;
      while (::ReadFile(output.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

// True when the process ended within limit; false when the limit passed or
// stop was requested first.
bool WaitWithin(HANDLE process, Milliseconds limit, const std::stop_token& stop) {
  const auto deadline = SteadyClock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<Milliseconds>(deadline - SteadyClock::now());
    const int slice = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kWaitSliceMs));
    if (::WaitForSingleObject(process, static_cast<DWORD>(slice)) != WAIT_TIMEOUT) return true;
    if (stop.stop_requested() || slice <= 0) return false;
  }
}

class WindowsProgramLauncher : public ProgramLauncher {
 public:
  bool RunAndWait(const std::vector<std::string>& argv, Milliseconds limit,
                  std::stop_token stop) override {
    win32::StartedProgram started = win32::StartWithPipe(argv);
    if (!started.process.IsOpen()) return true;
    DiscardInBackground(std::move(started.output));
    return WaitWithin(started.process.Get(), limit, stop);
  }

  void ShellOpen(const std::string& program, const std::string& params) override {
    platform::ShellOpen(program, params);
  }
};

}  // namespace

ProgramLauncher& SystemProgramLauncher() {
  // Never destroyed: a wait may still be running while the process exits.
  static ProgramLauncher* const launcher = new WindowsProgramLauncher;
  return *launcher;
}

}  // namespace kld::platform
