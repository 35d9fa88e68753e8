/*
 * Runs the service executable: it reads the command line, answers help, version and bad arguments,
 * creates the service object, and then either installs or removes the systemd unit through the
 * platform's installer or runs the service in the foreground. In the foreground, SIGTERM and
 * SIGINT are blocked before any thread starts. A ControlDispatcher thread reads them from a
 * signalfd and turns them into stop controls for the service. The service runs on its own thread
 * while the main thread serves the main-thread call queue, until the service thread posts that it
 * has ended. The exit code is the one RunServiceThread returns.
 */
#include "platform/service_host.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>

#include "base/exceptions.h"
#include "platform/class_name.h"
#include "base/text_utils.h"
#include "platform/call_queue.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/os_calls.h"
#include "platform/platform.h"
#include "platform/posix/systemd_unit.h"

namespace kld::platform {

namespace {

struct CommandLine {
  bool install = false;
  bool uninstall = false;
  bool silent = false;
  bool help = false;
  bool version = false;
  std::string refused;  // the first argument that is not understood
};

bool IsSwitch(const std::string& argument, const char* name) {
  // "-install" and "/Install" match, but "--install" does not, and a lone "/" or "-" is not a
  // switch.
  return argument.size() > 1 && (argument[0] == '/' || argument[0] == '-') &&
         SameText(argument.substr(1), name);
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (IsSwitch(argument, "INSTALL")) {
      line.install = true;
    } else if (IsSwitch(argument, "UNINSTALL")) {
      line.uninstall = true;
    } else if (IsSwitch(argument, "SILENT")) {
      line.silent = true;
    } else if (argument == "--help" || argument == "-h" || argument == "/?") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (line.refused.empty()) {
      line.refused = argument;
    }
  }
  return line;
}

std::string ProgramName(int argc, char** argv) {
  const std::string path = argc > 0 && argv[0] ? argv[0] : "";
  // When there is no slash, npos + 1 wraps to 0 and the whole text is kept; a path ending in "/"
  // falls back to the default name.
  const std::string name = path.substr(path.rfind('/') + 1);
  return name.empty() ? "klduploader" : name;
}

void PrintUsage(std::ostream& out, const std::string& program) {
  out << "Usage: " << program << " [INSTALL | UNINSTALL] [SILENT]\n"
      << "Without switches the " << ServiceName
      << " service runs in the foreground until SIGTERM or SIGINT.\n"
      << "  INSTALL    write the systemd unit " << SystemdUnitFileName() << " and enable it\n"
      << "  UNINSTALL  disable the systemd unit and remove it\n"
      << "  SILENT     print nothing when INSTALL or UNINSTALL succeeds\n"
      << "  --help     show this text\n"
      << "  --version  show the version\n"
      << "Switches start with \"/\" or \"-\" in any letter case. The environment variable\n"
      << "KLD_SYSTEMD_UNIT_DIR puts the unit into another folder (systemctl is then not run).\n";
}

std::string Describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ClassNameOf(e) + ": " + e.what();
  } catch (...) {
    return "unknown exception";
  }
}

int Register(const CommandLine& line, const Platform& platform, std::ostream& out,
             std::ostream& err) {
  // AnswerCommandLine has already refused both switches together, so exactly one of them is set
  // here.
  const char* done = line.install ? "installed" : "uninstalled";
  try {
    ServiceInstaller& installer = platform.installer;
    const std::string path = line.install ? installer.Install(platform.roots.executablePath)
                                          : installer.Uninstall();
    // SILENT hides only the success line; errors are still printed.
    if (!line.silent) out << "Service " << ServiceName << " " << done << " (" << path << ")\n";
    out.flush();
    return 0;
  } catch (const std::exception& e) {
    err << "Service " << ServiceName << " could not be " << done << ": " << e.what() << "\n";
    err.flush();
    return 1;
  }
}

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
  // pthread_sigmask returns its error number rather than setting errno.
  const int failed = pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (failed != 0) throw EOSError("cannot block the stop signals: " + std::to_string(failed));
}

// The descriptor a call created; raises EOSError naming what it is for when
// the call failed.
posix::Descriptor CheckedFd(const SysCallIntResult& created, const char* what) {
  if (!created.Ok()) throw EOSError(std::string("cannot create the ") + what + ": " + created.Text());
  return posix::Descriptor(created);
}

// The control dispatcher: a thread that turns stop signals into stop
// requests for the service thread. The first signal queues a stop; a further
// one ends the process at once, for a service that does not stop. The same
// signal again within a second is one stop delivered twice (as `timeout` and
// signals to a whole process group do) and is ignored.
class ControlDispatcher {
 public:
  // Members are initialised in declaration order, so both descriptors exist before the thread
  // starts Run; Signals() is static, so the set outlives this call.
  ControlDispatcher(TService& service, std::ostream& err)
      : FService(service),
        FErr(err),
        FSignals(CheckedFd(posix::Captured(signalfd(-1, &Signals(), SFD_CLOEXEC), "signalfd"),
                           "signal descriptor")),
        FQuit(CheckedFd(posix::Captured(eventfd(0, EFD_CLOEXEC), "eventfd"), "event descriptor")),
        FThread([this] { Run(); }) {}

  ~ControlDispatcher() {
    const uint64_t one = 1;
    // A write to the eventfd wakes the poll in Run, which returns; the descriptors are closed only
    // after join, once the body has finished.
    if (::write(FQuit.Get(), &one, sizeof one) < 0) {
      // Cannot happen with a counter far from its limit; nothing else to do.
    }
    FThread.join();
  }
  ControlDispatcher(const ControlDispatcher&) = delete;
  ControlDispatcher& operator=(const ControlDispatcher&) = delete;

 private:
  static const sigset_t& Signals() {
    static const sigset_t signals = StopSignals();
    return signals;
  }

  void Run() {
    pollfd fds[2] = {{FSignals.Get(), POLLIN, 0}, {FQuit.Get(), POLLIN, 0}};
    for (;;) {
      // Only EINTR is retried; any other error ends the thread, and the blocked signals are then
      // never read.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The quit event is checked first, so a signal still pending at shutdown is not handled.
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
    // Example: SIGTERM at 0 s queues the stop and SIGTERM at 0.5 s is ignored, but SIGINT at 0.5 s
    // or SIGTERM at 1.5 s ends the process.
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
  // The signal state is used only on the dispatcher thread.
  int FSignalCount = 0;
  int FFirstSignal = 0;
  std::chrono::steady_clock::time_point FFirstSignalTime;
  std::thread FThread;  // last: starts once everything above exists
};

int RunService(TService& service, std::ostream& err) {
  // This must come before any thread starts, so the dispatcher and service threads inherit the
  // mask.
  BlockStopSignals();
  MainThreadQueue& queue = MainQueue();
  queue.SetErrorHandler([&service](std::exception_ptr error) {
    service.WriteEventLog("Main thread call failed: " + Describe(error));
  });
  // The dispatcher exists before the service thread starts, so a stop signal is handled from the
  // start; it is destroyed at return, after the service thread has joined.
  ControlDispatcher dispatcher(service, err);
  bool ended = false;  // only touched on the main thread
  int exitCode = 1;
  {
    std::jthread serviceThread([&] {
      exitCode = RunServiceThread(service);
      // exitCode is set before the post, and the main thread reads it only after the thread has
      // joined at the end of the block.
      queue.Post([&ended] { ended = true; });
    });
    // Runs on the main thread; the service thread's post of ended = true ends it.
    queue.RunUntil([&ended] { return ended; });
    queue.Close();
  }
  // The handler refers to the service, so it is removed before the service can go away.
  queue.SetErrorHandler(nullptr);
  return exitCode;
}

// Answers --help, --version and arguments that are not understood; returns
// the exit code, or -1 when the command line asks for the service itself.
int AnswerCommandLine(const CommandLine& line, const std::string& program,
                      const ServiceApplicationOptions& options, std::ostream& out,
                      std::ostream& err) {
  if (line.help) {
    PrintUsage(out, program);
    out.flush();
    return 0;
  }
  if (line.version) {
    out << options.versionText << "\n" << std::flush;
    return 0;
  }
  // -1 means the line neither asks a question nor is faulty.
  if (line.refused.empty() && !(line.install && line.uninstall)) return -1;
  if (line.refused.empty()) {
    err << "INSTALL and UNINSTALL exclude each other\n";
  } else {
    err << "Unknown argument: " << line.refused << "\n";
  }
  PrintUsage(err, program);
  err.flush();
  // Exit code 2 marks a usage error, apart from 1 for a failure.
  return 2;
}

std::unique_ptr<TService> CreateService(const ServiceFactory& createService, std::ostream& err) {
  try {
    std::unique_ptr<TService> service = createService();
    // An empty result from the factory counts as a failure to create.
    if (!service) throw EOSError("no service object");
    // ServiceCreate runs for INSTALL and UNINSTALL too, so a service that cannot be created is
    // never registered.
    service->ServiceCreate();
    return service;
  } catch (const std::exception& e) {
    err << "Service failed on create: " << e.what() << "\n" << std::flush;
    return nullptr;
  }
}

}  // namespace

int RunServiceApplication(int argc, char** argv, const Platform& platform,
                          const ServiceFactory& createService,
                          const ServiceApplicationOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  std::ostream& err = options.err ? *options.err : std::cerr;
  const CommandLine line = ParseCommandLine(argc, argv);
  const int answered = AnswerCommandLine(line, ProgramName(argc, argv), options, out, err);
  if (answered >= 0) return answered;
  const std::unique_ptr<TService> service = CreateService(createService, err);
  if (!service) return 1;
  if (line.install || line.uninstall) return Register(line, platform, out, err);
  try {
    // Failures in setting up signals, descriptors or threads end up here with exit code 1.
    return RunService(*service, err);
  } catch (const std::exception& e) {
    err << "Service " << ServiceName << " cannot run: " << e.what() << "\n" << std::flush;
    return 1;
  }
}

}  // namespace kld::platform
