// Stop signals become control requests: a dispatcher thread reads SIGTERM and
// SIGINT from a signalfd and queues them for the service thread.

#include "platform/service_manager.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <thread>

#include "base/exceptions.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/os_calls.h"
#include "platform/posix/systemd_unit.h"
#include "platform/service_host.h"

namespace kld::platform {

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

// Blocks the stop signals in the calling thread; threads created afterwards
// inherit the mask, so the signals reach only the dispatcher's signalfd.
void BlockStopSignals() {
  const sigset_t signals = StopSignals();
  const int failed = pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (failed != 0) throw EOSError("cannot block the stop signals: " + std::to_string(failed));
}

// The descriptor a call created; raises EOSError naming what it is for when
// the call failed.
posix::Descriptor CheckedFd(const SysCallIntResult& created, const char* what) {
  if (!created.Ok()) throw EOSError(std::string("cannot create the ") + what + ": " + created.Text());
  return posix::Descriptor(created);
}

posix::Descriptor StopSignalDescriptor() {
  BlockStopSignals();
  const sigset_t signals = StopSignals();
  return CheckedFd(posix::Captured(signalfd(-1, &signals, SFD_CLOEXEC), "signalfd"),
                   "signal descriptor");
}

}  // namespace

struct ControlDispatcher::Impl {
  Impl(TService& service, std::ostream& err)
      : FService(service),
        FErr(err),
        FSignals(StopSignalDescriptor()),
        FQuit(CheckedFd(posix::Captured(eventfd(0, EFD_CLOEXEC), "eventfd"), "event descriptor")),
        FThread([this] { Run(); }) {}

  ~Impl() {
    const uint64_t one = 1;
    if (::write(FQuit.Get(), &one, sizeof one) < 0) {
      // Cannot happen with a counter far from its limit; nothing else to do.
    }
    FThread.join();
  }

  void Run() {
    pollfd fds[2] = {{FSignals.Get(), POLLIN, 0}, {FQuit.Get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      signalfd_siginfo info{};
      if (::read(FSignals.Get(), &info, sizeof info) == sizeof info) {
        OnSignal(static_cast<int>(info.ssi_signo));
      }
    }
  }

  void OnSignal(int signal) {
    const auto now = std::chrono::steady_clock::now();
    if (++FSignalCount == 1) {
      FFirstSignal = signal;
      FFirstSignalTime = now;
      FService.QueueControl(ControlCode::Stop);
      return;
    }
    if (signal == FFirstSignal && now - FFirstSignalTime < std::chrono::seconds(1)) return;
    const std::string message = std::string("Service ") + ServiceName +
                                " received a further stop signal while stopping; ending at once";
    FErr << message << std::endl;
    FService.WriteEventLog(message);
    ::_exit(128 + signal);
  }

  TService& FService;
  std::ostream& FErr;
  posix::Descriptor FSignals;
  posix::Descriptor FQuit;
  int FSignalCount = 0;
  int FFirstSignal = 0;
  std::chrono::steady_clock::time_point FFirstSignalTime;
  std::thread FThread;  // last: starts once everything above exists
};

ControlDispatcher::ControlDispatcher(TService& service, std::ostream& err)
    : FImpl(std::make_unique<Impl>(service, err)) {}

ControlDispatcher::~ControlDispatcher() = default;

ServiceManagerHelp SystemServiceManagerHelp() {
  return {"SIGTERM or SIGINT",
          "write the systemd unit " + SystemdUnitFileName() + " and enable it",
          "disable the systemd unit and remove it",
          " The environment variable\n"
          "KLD_SYSTEMD_UNIT_DIR puts the unit into another folder (systemctl is then not run).\n"};
}

}  // namespace kld::platform
