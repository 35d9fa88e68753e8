#pragma once
// The status reports of a service that the service control manager started:
// the link the control dispatcher makes (the handle of the registered control
// handler) and the reports made through it. Process-wide; private to win32/.

#include "platform/win32/windows_api.h"

#include "platform/service_host.h"

namespace kld::platform::win32 {

// From now on status reports go to the service control manager through
// handle.
void AttachServiceStatus(SERVICE_STATUS_HANDLE handle);

// Reports go nowhere any more.
void DetachServiceStatus();

// Reports the state to the service control manager: the controls accepted
// (stop and shutdown while running), a wait hint of 5000 ms and a rising
// check point while pending. A service that stops without having run (its
// start failed) stops with the service-specific exit code 1. False when no
// service status is attached.
bool ReportServiceStatus(ServiceState state);

// The state last reported through ReportServiceStatus.
ServiceState LastReportedState();

}  // namespace kld::platform::win32
