// Status reports to the service control manager, and the system's status
// reporter, which sends them there when the process runs as a service and
// drops them when it runs in the foreground.

#include "platform/win32/scm_status.h"

#include <mutex>

namespace kld::platform {
namespace win32 {

namespace {

// The wait hint sent with every pending state: the manager expects the next report within this
// time.
constexpr DWORD kWaitHintMs = 5000;

// State shared by every report and guarded by lock: the manager's handle, null when not attached,
// the source of the exit code for a failed start, the pending-report counter and the last state
// reported.
struct StatusLink {
  std::mutex lock;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::function<int()> failureExitCode;
  DWORD checkPoint = 0;
  ServiceState last = ServiceState::Stopped;
};

StatusLink& Link() {
  // Never destroyed: the dispatcher's threads may report while the process
  // exits.
  static StatusLink* const link = new StatusLink;
  return *link;
}

DWORD CurrentState(ServiceState state) {
  switch (state) {
    case ServiceState::StartPending: return SERVICE_START_PENDING;
    case ServiceState::Running: return SERVICE_RUNNING;
    case ServiceState::StopPending: return SERVICE_STOP_PENDING;
    case ServiceState::Stopped: return SERVICE_STOPPED;
  }
  // Reached only for a value outside the enum.
  return SERVICE_STOPPED;
}

bool IsPending(ServiceState state) {
  return state == ServiceState::StartPending || state == ServiceState::StopPending;
}

}  // namespace

void AttachServiceStatus(SERVICE_STATUS_HANDLE handle, std::function<int()> failureExitCode) {
  StatusLink& link = Link();
  const std::lock_guard<std::mutex> guard(link.lock);
  link.handle = handle;
  link.failureExitCode = std::move(failureExitCode);
  // Each attach restarts the checkpoint count; last is kept.
  link.checkPoint = 0;
}

// With no handle, later reports are only remembered in last, not sent.
void DetachServiceStatus() { AttachServiceStatus(nullptr, nullptr); }

bool ReportServiceStatus(ServiceState state) {
  StatusLink& link = Link();
  const std::lock_guard<std::mutex> guard(link.lock);
  // Computed before last is overwritten: StartPending then Stopped reports
  // ERROR_SERVICE_SPECIFIC_ERROR with the failure code, while Running then Stopped reports
  // NO_ERROR.
  const bool startFailed = state == ServiceState::Stopped && link.last == ServiceState::StartPending;
  link.last = state;
  if (!link.handle) return false;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = CurrentState(state);
  status.dwControlsAccepted =
      state == ServiceState::Running ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = startFailed ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  const int failureCode = link.failureExitCode ? link.failureExitCode() : kServiceExitFailure;
  status.dwServiceSpecificExitCode = startFailed ? static_cast<DWORD>(failureCode) : 0;
  // The counter grows over all pending reports since attach and is not reset by other states:
  // StartPending, StartPending, Running, StopPending send 1, 2, 0, 3.
  status.dwCheckPoint = IsPending(state) ? ++link.checkPoint : 0;
  status.dwWaitHint = IsPending(state) ? kWaitHintMs : 0;
  return ::SetServiceStatus(link.handle, &status) != 0;
}

ServiceState LastReportedState() {
  StatusLink& link = Link();
  const std::lock_guard<std::mutex> guard(link.lock);
  return link.last;
}

}  // namespace win32

namespace {

class ScmStatusReporter : public StatusReporter {
 public:
  void ReportStatus(ServiceState state) override { win32::ReportServiceStatus(state); }
};

}  // namespace

StatusReporter& SystemStatusReporter() {
  static ScmStatusReporter* reporter = new ScmStatusReporter;
  return *reporter;
}

}  // namespace kld::platform
