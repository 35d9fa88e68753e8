#pragma once
// Runs a test body in a forked child process and collects what it reports,
// for code that changes process-wide state (signal masks, mounts, the main
// thread's queue). The time limits only guard against a child that hangs;
// no test result depends on them.

#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace kld::platform::test {

// A forked child; killed and reaped by the destructor if still running.
class ChildProcess {
 public:
  // Forks and runs body in the child, which then ends with body's result.
  explicit ChildProcess(const std::function<int()>& body) {
    FPid = ::fork();
    if (FPid == 0) ::_exit(body());
  }
  ~ChildProcess() {
    if (FPid > 0 && !FReaped) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  bool Started() const { return FPid > 0; }

  // Waits for the child's end and returns its wait status; a child still
  // running after a minute is killed (its status then shows SIGKILL).
  int Wait() {
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::waitpid(FPid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FReaped = true;
    return status;
  }

 private:
  pid_t FPid = -1;
  bool FReaped = false;
};

}  // namespace kld::platform::test
