// The POSIX program launcher. A watched program writes into a pipe that this
// process reads and throws away; its end is seen by asking waitpid between
// reads. A wait that gives up hands the program to a thread of its own that
// goes on reading and collects the end.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "platform/posix/descriptor.h"
#include "platform/posix/os_calls.h"
#include "platform/posix/spawn.h"
#include "platform/process.h"

namespace kld::platform {
namespace {

using Milliseconds = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// How often a wait looks at the stop request and at the program's end.
constexpr int kWaitSliceMs = 50;
// The same for a program left running: nobody waits for it any more.
constexpr int kBackgroundSliceMs = 1000;

// A started program and the read end of the pipe that holds its output.
class WatchedProgram {
 public:
  WatchedProgram(pid_t pid, posix::Descriptor output) : FPid(pid), FOutput(std::move(output)) {}

  // Throws away what the program writes within sliceMs (at most one read);
  // true once the program itself has ended and its end was collected.
  bool WatchSlice(int sliceMs) {
    if (FOutput.IsOpen()) {
      pollfd entry{FOutput.Get(), POLLIN, 0};
      const int rc = ::poll(&entry, 1, sliceMs);
      if (rc > 0) Discard();
      if (rc < 0 && errno != EINTR) FOutput.Close();
    } else if (!FEnded) {
      std::this_thread::sleep_for(Milliseconds(sliceMs));
    }
    return CheckEnded();
  }

  // Ended, and nobody (not even a program it started) holds its output open.
  bool Finished() const { return FEnded && !FOutput.IsOpen(); }

 private:
  void Discard() {
    char buffer[16384];
    const SysCallResult<ssize_t> read = posix::Read(FOutput.Get(), buffer, sizeof buffer);
    if (!read.Ok() || read.returnValue == 0) FOutput.Close();
  }

  bool CheckEnded() {
    if (FEnded) return true;
    int status = 0;
    const pid_t rc = ::waitpid(FPid, &status, WNOHANG);
    FEnded = rc == FPid || (rc < 0 && errno != EINTR);
    return FEnded;
  }

  pid_t FPid;
  posix::Descriptor FOutput;
  bool FEnded = false;
};

// Watches on a thread of its own until the program has ended and its output
// is closed. Without a thread the program is left to the system.
void WatchInBackground(WatchedProgram program) {
  if (program.Finished()) return;
  try {
    std::thread([program = std::move(program)]() mutable {
      while (!program.Finished()) program.WatchSlice(kBackgroundSliceMs);
    }).detach();
  } catch (const std::system_error&) {
  }
}

class PosixProgramLauncher : public ProgramLauncher {
 public:
  bool RunAndWait(const std::vector<std::string>& argv, Milliseconds limit,
                  std::stop_token stop) override {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return true;
    posix::Descriptor readEnd(ends[0]);
    posix::Descriptor writeEnd(ends[1]);
    const SysCallResult<pid_t> started = posix::SpawnProgram(
        argv, {{writeEnd.Get(), STDOUT_FILENO}, {writeEnd.Get(), STDERR_FILENO}});
    // Only the program holds the write end now, so its close is seen.
    writeEnd.Close();
    if (!started.Ok()) return true;
    WatchedProgram program(started.returnValue, std::move(readEnd));
    const bool ended = WaitWithin(program, limit, stop);
    WatchInBackground(std::move(program));
    return ended;
  }

  void ShellOpen(const std::string& program, const std::string& params) override {
    platform::ShellOpen(program, params);
  }

 private:
  static bool WaitWithin(WatchedProgram& program, Milliseconds limit, const std::stop_token& stop) {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<Milliseconds>(deadline - SteadyClock::now());
      const int slice = static_cast<int>(std::min<int64_t>(left.count(), kWaitSliceMs));
      if (program.WatchSlice(std::max(slice, 0))) return true;
      if (stop.stop_requested() || slice <= 0) return false;
    }
  }
};

}  // namespace

ProgramLauncher& SystemProgramLauncher() {
  // Never destroyed: a wait may still be running while the process exits.
  static ProgramLauncher* const launcher = new PosixProgramLauncher;
  return *launcher;
}

}  // namespace kld::platform
