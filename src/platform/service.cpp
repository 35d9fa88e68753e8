/*
 * Implements TService's control-request queue and its lifecycle. QueueControl, called from other
 * threads, appends to FRequests under FLock and wakes the service thread. HandleRequests drains
 * the queue on the service thread and passes each request to HandleRequest. AcceptStop decides
 * whether a stop takes effect. RunServiceThread reports each status and runs the hooks in order,
 * turning exceptions into event-log entries and an exit code.
 */
#include "platform/service_host.h"

#include <exception>
#include <utility>

#include "platform/platform.h"

namespace kld::platform {

const char* const ServiceName = "KLDUploader";

TService::TService(const ServicePlatform& platform)
    : FPlatform(platform), FName(ServiceName), FDisplayName(ServiceName) {}

TService::TService(const Platform& platform)
    : TService(ServicePlatform{&platform.eventLog, &platform.statusReporter}) {}

void TService::ServiceExecute() {
  while (!StopRequested()) HandleRequests(true);
}

void TService::HandleRequests(bool wait) {
  for (;;) {
    ControlCode code;
    {
      std::unique_lock<std::mutex> guard(FLock);
      if (wait) FQueued.wait(guard, [this] { return !FRequests.empty(); });
      if (FRequests.empty()) return;
      code = FRequests.front();
      FRequests.pop_front();
    }
    // Only the first pass may block; later passes return as soon as the queue is empty.
    wait = false;
    // Handled outside the lock, so QueueControl is not blocked while ServiceStop runs. An
    // exception leaves the requests still queued untouched.
    HandleRequest(code);
  }
}

void TService::QueueControl(ControlCode code) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FRequests.push_back(code);
  }
  FQueued.notify_all();
  // After the request is queued, so that a thread woken by the stop finds
  // it when it handles the requests.
  if (code == ControlCode::Stop || code == ControlCode::Shutdown) StopQueued();
}

void TService::ReportStatus(ServiceState state) {
  FStatus.store(state);
  FPlatform.statusReporter->ReportStatus(state);
}

void TService::WriteEventLog(const std::string& text, EventType type, int category, int id) {
  FPlatform.eventLog->WriteEventLog(text, type, category, id);
}

void TService::HandleRequest(ControlCode code) {
  switch (code) {
    case ControlCode::Stop: AcceptStop(true); break;
    case ControlCode::Shutdown: AcceptStop(false); break;
    case ControlCode::Interrogate: ReportStatus(); break;
  }
}

void TService::AcceptStop(bool callServiceStop) {
  // Captured before StopPending is reported, so a refused stop restores it, e.g. Running, then
  // StopPending, then Running again.
  const ServiceState previous = Status();
  ReportStatus(ServiceState::StopPending);
  bool stopped = true;
  if (callServiceStop) ServiceStop(stopped);
  if (stopped) {
    FStopRequested.store(true);
  } else {
    ReportStatus(previous);
  }
}

namespace {

// Runs one lifecycle step; an exception is written to the event log as
// "Service failed on <step>: <message>" and makes the result false.
template <typename Step>
bool Guarded(TService& service, const char* stepName, Step step) {
  std::string message;
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown exception";
  }
  // Writing the log may itself raise; that is swallowed so the step still reads as failed.
  try {
    service.WriteEventLog(std::string("Service failed on ") + stepName + ": " + message);
  } catch (...) {
  }
  return false;
}

}  // namespace

int RunServiceThread(TService& service) {
  service.ReportStatus(ServiceState::StartPending);
  bool started = true;
  if (!Guarded(service, "start", [&] { service.ServiceStart(started); })) started = false;
  if (!started) {
    service.ReportStatus(ServiceState::Stopped);
    return service.FailureExitCode();
  }
  service.ReportStatus(ServiceState::Running);
  const bool executed = Guarded(service, "execute", [&] {
    service.ServiceExecute();
    // Handles requests queued after ServiceExecute returned, such as a stop arriving while it
    // ended.
    service.HandleRequests(false);
  });
  service.ReportStatus(ServiceState::Stopped);
  return executed ? 0 : service.FailureExitCode();
}

}  // namespace kld::platform
