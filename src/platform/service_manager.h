#pragma once
// The link between the system's service manager and the running service
// application: the control dispatcher, which turns the manager's requests
// into control requests for the service thread, and the lines of the usage
// text that name the manager. Each platform folder implements this header
// (posix/service_manager.cpp: stop signals and a systemd unit).

#include <iosfwd>
#include <memory>
#include <string>

namespace kld::platform {

class TService;

// While it exists, stop requests of the service manager are queued for the
// service thread (TService::QueueControl(ControlCode::Stop)). On POSIX the
// requests are SIGTERM and SIGINT, waited for by a thread of the
// dispatcher's own. The first queues a stop; a further one ends the process
// at once with exit code 128 + the signal number, after a message on err and
// in the service's event log, for a service that does not stop. The same
// signal again within a second is one stop delivered twice (as `timeout`
// and signals to a whole process group do) and is ignored.
class ControlDispatcher {
 public:
  // Starts dispatching. Call it on the main thread before any other thread
  // exists: on POSIX it first blocks SIGTERM and SIGINT in the calling
  // thread, and every thread created afterwards inherits that, so the
  // signals reach only the dispatcher. Raises EOSError when it cannot start.
  // The service and err must outlive the dispatcher.
  ControlDispatcher(TService& service, std::ostream& err);
  // Stops dispatching and waits for the dispatcher's thread.
  ~ControlDispatcher();
  ControlDispatcher(const ControlDispatcher&) = delete;
  ControlDispatcher& operator=(const ControlDispatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

// The parts of the usage text that depend on the service manager.
struct ServiceManagerHelp {
  std::string stopRequest;  // how a service in the foreground is stopped
  std::string install;      // what INSTALL does
  std::string uninstall;    // what UNINSTALL does
  // Sentences after the one about the switches, each line ending in "\n";
  // "\n" alone when there is nothing more to say.
  std::string notes;
};

ServiceManagerHelp SystemServiceManagerHelp();

}  // namespace kld::platform
