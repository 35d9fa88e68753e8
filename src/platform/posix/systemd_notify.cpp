#include <systemd/sd-daemon.h>

#include "platform/service_host.h"

namespace kld::platform {

namespace {

const char* NotifyMessage(ServiceState state) {
  switch (state) {
    case ServiceState::StartPending: return "STATUS=Starting";
    case ServiceState::Running: return "READY=1\nSTATUS=Running";
    case ServiceState::StopPending: return "STOPPING=1\nSTATUS=Stopping";
    case ServiceState::Stopped: return "STATUS=Stopped";
  }
  return "STATUS=Unknown";
}

// sd_notify does nothing when NOTIFY_SOCKET is not set, that is when the
// process was not started by systemd as a Type=notify service.
class SystemdStatusReporter : public StatusReporter {
 public:
  void ReportStatus(ServiceState state) override { sd_notify(0, NotifyMessage(state)); }
};

}  // namespace

StatusReporter& SystemStatusReporter() {
  static SystemdStatusReporter* reporter = new SystemdStatusReporter;
  return *reporter;
}

}  // namespace kld::platform
