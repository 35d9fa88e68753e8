#pragma once
// The service framework: the base class of the service object, the control
// requests that reach it, its status reports, and the program entry that
// either installs/uninstalls the service or runs it.
//
// Threads while the service runs: the main thread runs the bundle's main
// queue until the service thread has ended; a control dispatcher thread turns
// stop signals (SIGTERM, SIGINT on POSIX) into control requests; the service
// thread runs ServiceStart, ServiceExecute and HandleRequests.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/tobject.h"
#include "platform/event_log.h"

namespace kld::platform {

struct Platform;

// The service's name: its event log source, its systemd unit's name.
extern const char* const ServiceName;

enum class ServiceState { StartPending, Running, StopPending, Stopped };

// Exit codes of the service process when the service fails: the general
// one, and the one for a configuration that cannot be used (EX_CONFIG of the
// BSD sysexits). The systemd unit restarts the service after the first and
// not after the second, which a restart cannot mend; on Windows the code
// becomes the service-specific exit code of the stopped status.
constexpr int kServiceExitFailure = 1;
constexpr int kServiceExitConfigFailure = 78;

enum class ControlCode { Stop, Shutdown, Interrogate };

// Receives the service's status reports: the service manager (systemd's
// notification socket on POSIX; nothing when the process was not started by
// it). Never raises. Thread-safe.
class StatusReporter {
 public:
  virtual ~StatusReporter() = default;
  virtual void ReportStatus(ServiceState state) = 0;
};

// systemd notification: READY=1 when running, STOPPING=1 when stop pending,
// STATUS= a short text for every state. Lives for the whole process.
StatusReporter& SystemStatusReporter();

// What registering the service needs to know: the program to run, and the
// folders the service writes (its logs, the outbox, the sent folder), which
// a service manager that confines the service must leave writable.
struct ServiceRegistration {
  std::string executablePath;
  std::vector<std::string> writableFolders;
};

// Registers the service with the system's service manager (a systemd unit
// on POSIX) and removes it. Failures raise EOSError with the reason.
class ServiceInstaller {
 public:
  virtual ~ServiceInstaller() = default;
  // Registers registration.executablePath as the service; returns where the
  // registration lives (the unit's path).
  virtual std::string Install(const ServiceRegistration& registration) = 0;
  // Removes the registration; returns where it lived.
  virtual std::string Uninstall() = 0;
};

// The platform services the service framework uses; the pointers are not
// owned and must outlive the service.
struct ServicePlatform {
  EventLog* eventLog;
  StatusReporter* statusReporter;
};

// Base class of the service object. The framework calls the hooks on the
// service thread (ServiceCreate on the main thread); the operations below are
// for the service thread unless marked thread-safe.
class TService : public TObject {
 public:
  explicit TService(const ServicePlatform& platform);
  // Uses the bundle's event log and status reporter.
  explicit TService(const Platform& platform);
  ~TService() override = default;
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  const char* ClassName() const noexcept override { return "TService"; }
  const std::string& Name() const { return FName; }
  const std::string& DisplayName() const { return FDisplayName; }

  // Called once on the main thread right after the service object has been
  // created, before any other thread exists.
  virtual void ServiceCreate() {}
  // Called once on the service thread with started preset to true; leaving
  // it true lets the service run.
  virtual void ServiceStart(bool& started) { (void)started; }
  // The service's main loop; returns when the service is to end. The default
  // handles control requests until a stop has been accepted.
  virtual void ServiceExecute();
  // Called while handling a stop request with stopped preset to true;
  // leaving it true accepts the stop.
  virtual void ServiceStop(bool& stopped) { (void)stopped; }

  // True once a stop or shutdown has been accepted. Thread-safe.
  bool StopRequested() const { return FStopRequested.load(); }

  // Handles every control request queued so far, in order, and returns.
  // With wait true it first waits until at least one is queued. Stop: reports
  // stop pending, calls ServiceStop and sets StopRequested when it left
  // stopped true, else reports the previous status again. Shutdown: the same
  // without calling ServiceStop. Interrogate: reports the current status
  // again. An exception from ServiceStop leaves here; later requests stay
  // queued.
  void HandleRequests(bool wait);

  // Queues a control request for the service thread; for a stop or a
  // shutdown then calls StopQueued. Thread-safe.
  void QueueControl(ControlCode code);

  // The current status, and reporting a new one (which becomes current).
  ServiceState Status() const { return FStatus.load(); }
  void ReportStatus(ServiceState state);
  // Reports the current status again.
  void ReportStatus() { ReportStatus(Status()); }

  // Writes an entry to the event log under the service's name. Thread-safe.
  void WriteEventLog(const std::string& text, EventType type = EventType::Error,
                     int category = 0, int id = 0);

  // The process exit code should the service fail (RunServiceThread):
  // kServiceExitFailure unless the service sets another, for example
  // kServiceExitConfigFailure when ServiceStart fails for its configuration.
  // For the service thread.
  void SetFailureExitCode(int code) { FFailureExitCode = code; }
  int FailureExitCode() const { return FFailureExitCode; }

 protected:
  // Called by QueueControl on the queuing thread (the control dispatcher's)
  // as soon as a stop or shutdown request is queued, before the service
  // thread handles it: the service cuts short here what its threads wait for
  // (a silent server, a worker), so that the service thread gets to the
  // request within seconds. Must be thread-safe and quick. Whether the stop
  // is accepted is still decided by ServiceStop.
  virtual void StopQueued() noexcept {}

 private:
  void HandleRequest(ControlCode code);
  void AcceptStop(bool callServiceStop);

  ServicePlatform FPlatform;
  std::string FName;
  std::string FDisplayName;
  std::atomic<bool> FStopRequested{false};
  std::atomic<ServiceState> FStatus{ServiceState::Stopped};
  int FFailureExitCode = kServiceExitFailure;
  std::mutex FLock;
  std::condition_variable FQueued;
  std::deque<ControlCode> FRequests;
};

// The service thread's part of the lifecycle, on the calling thread: reports
// start pending; calls ServiceStart; when started, reports running, calls
// ServiceExecute and then HandleRequests(false) once more; reports stopped.
// An exception escaping ServiceStart or ServiceExecute is written to the
// event log as "Service failed on start: <message>" (or "execute") and ends
// the service. Returns the process exit code: 0 when ServiceExecute returned,
// the service's FailureExitCode() (1 unless it set another) when
// ServiceStart left started false or an exception escaped.
int RunServiceThread(TService& service);

using ServiceFactory = std::function<std::unique_ptr<TService>()>;

struct ServiceApplicationOptions {
  std::string versionText;          // printed by --version
  std::ostream* out = nullptr;      // results and help; null: standard output
  std::ostream* err = nullptr;      // failures; null: standard error
  // Brings up the process's modules (session log, configuration); called
  // once, first, for every command line except CHECK. Null: nothing to do.
  std::function<void()> startModules;
  // The installation check answering CHECK: writes its report to the stream
  // it is given (out) and returns the process exit code. It runs instead of
  // everything else, startModules included, and no service object is made.
  // Null: CHECK is refused like any argument that is not understood.
  std::function<int(std::ostream& out)> check;
  // What CHECK does, one line for the usage text.
  std::string checkHelp;
  // The folders the service writes, for INSTALL (ServiceRegistration); it
  // may raise, which fails the install. Null: none named.
  std::function<std::vector<std::string>()> writableFolders;
};

// The program entry of the service process. Switches (leading "/" or "-",
// any letter case): INSTALL registers the service through platform.installer
// with platform.roots.executablePath and options.writableFolders (on POSIX:
// writes and enables the systemd unit), UNINSTALL removes it, SILENT suppresses their one-line
// result; --help and --version print and end. CHECK (also written "--check")
// runs options.check and ends with its exit code; with INSTALL or UNINSTALL
// it is refused. Other arguments are refused (exit code 2). Except for
// CHECK, options.startModules runs before anything else. With INSTALL or UNINSTALL the service object is created and
// ServiceCreate runs, but the service does not; the result is 0, or 1 with
// the reason on err. Without switches the service runs in the foreground (no
// fork) until stopped: see the threads above and RunServiceThread for the
// exit code; the calling thread runs platform.mainQueue meanwhile and closes
// it at the end, before the service object is destroyed, so a late call
// never reaches a dead service. Call it on the main thread before any other thread exists: the
// control dispatcher (platform/service_manager.h) starts first, blocking
// SIGTERM and SIGINT in the calling thread on POSIX, and its rules for stop
// requests apply (a further stop signal while stopping ends the process at
// once with exit code 128 + the signal number; the same signal again within
// a second is one stop). An exception escaping a call posted to that queue
// is written to the event log as "Main thread call failed: <class>:
// <message>", never after RunServiceApplication has returned.
int RunServiceApplication(int argc, char** argv, const Platform& platform,
                          const ServiceFactory& createService,
                          const ServiceApplicationOptions& options = {});

}  // namespace kld::platform
