#pragma once
// The status reports of a service that the service control manager started:
// the link the control dispatcher makes (the handle of the registered control
// handler) and the reports made through it. Process-wide; private to win32/.

#include "platform/win32/windows_api.h"

#include <functional>

#include "platform/service_host.h"

namespace kld::platform::win32 {

// From now on status reports go to the service control manager through
// handle; failureExitCode gives the service's exit code should it fail
// (TService::FailureExitCode, asked on the thread that reports).
void AttachServiceStatus(SERVICE_STATUS_HANDLE handle, std::function<int()> failureExitCode);

// Reports go nowhere any more.
void DetachServiceStatus();

// Reports the state to the service control manager: the controls accepted
// (stop and shutdown while running), a wait hint of 5000 ms and a rising
// check point while pending. A service that stops without having run (its
// start failed) stops with its failure exit code as the service-specific
// exit code, which "sc query" shows. False when no service status is
// attached.
bool ReportServiceStatus(ServiceState state);

// The state last reported through ReportServiceStatus.
ServiceState LastReportedState();

}  // namespace kld::platform::win32
