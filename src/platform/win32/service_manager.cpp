// The control dispatcher on Windows. Started by the service control manager
// (its parent is services.exe), the process runs the manager's dispatcher in
// a thread of its own: the manager's stop and shutdown controls become
// control requests for the service thread, and the status reports go to the
// manager. Started any other way it runs in the foreground at once: Ctrl+C,
// Ctrl+Break and closing the console window request the stop. (Asking the
// manager's dispatcher first would only fail, and only after some seconds.)

#include "platform/win32/windows_api.h"

#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <thread>
#include <vector>

#include "base/exceptions.h"
#include "platform/service_host.h"
#include "platform/service_manager.h"
#include "platform/sys_call.h"
#include "platform/win32/handle.h"
#include "platform/win32/scm_status.h"

namespace kld::platform {

namespace {

using win32::Handle;

// The exit code of a program that Ctrl+C ended.
constexpr UINT kControlCExit = 0xC000013A;

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The file name of the process that started this one; "" when unknown.
std::string ParentProgramName() {
  const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.IsOpen()) return {};
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  std::vector<PROCESSENTRY32> entries;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot.Get(), &entry); more;
       more = ::Process32Next(snapshot.Get(), &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    entries.push_back(entry);
  }
  for (const PROCESSENTRY32& e : entries)
    if (parent != 0 && e.th32ProcessID == parent) return e.szExeFile;
  return {};
}

bool StartedByServiceManager() {
  const std::string parent = LowerCase(ParentProgramName());
  const std::string name = parent.substr(parent.find_last_of("\\/") + 1);
  return name == "services.exe";
}

// The stop requests of the console: the first queues a stop; a further one
// ends the process at once, unless it comes within a second of the first
// and is of the same kind (one key press seen twice).
class ConsoleStops {
 public:
  ConsoleStops(TService& service, std::ostream& err) : FService(service), FErr(err) {
    Current().store(this);
    if (!::SetConsoleCtrlHandler(&ConsoleStops::OnControl, TRUE)) {
      Current().store(nullptr);
      throw EOSError("cannot watch the console's stop keys: " +
                     SystemErrorText(static_cast<int>(::GetLastError())));
    }
  }
  ~ConsoleStops() {
    ::SetConsoleCtrlHandler(&ConsoleStops::OnControl, FALSE);
    Current().store(nullptr);
  }
  ConsoleStops(const ConsoleStops&) = delete;
  ConsoleStops& operator=(const ConsoleStops&) = delete;

 private:
  static std::atomic<ConsoleStops*>& Current() {
    static std::atomic<ConsoleStops*> current{nullptr};
    return current;
  }

  // Runs on a thread the system makes for each event.
  static BOOL WINAPI OnControl(DWORD event) {
    ConsoleStops* stops = Current().load();
    if (!stops) return FALSE;
    switch (event) {
      case CTRL_C_EVENT:
      case CTRL_BREAK_EVENT:
      case CTRL_CLOSE_EVENT:
        stops->OnStop(event);
        return TRUE;
      default:
        return FALSE;  // logoff and shutdown: a foreground program ignores them
    }
  }

  void OnStop(DWORD event) {
    const auto now = std::chrono::steady_clock::now();
    if (++FCount == 1) {
      FFirstEvent = event;
      FFirstTime = now;
      FService.QueueControl(ControlCode::Stop);
      return;
    }
    if (event == FFirstEvent && now - FFirstTime < std::chrono::seconds(1)) return;
    const std::string message = std::string("Service ") + ServiceName +
                                " received a further stop request while stopping; ending at once";
    FErr << message << std::endl;
    FService.WriteEventLog(message);
    ::ExitProcess(kControlCExit);
  }

  TService& FService;
  std::ostream& FErr;
  std::atomic<int> FCount{0};
  DWORD FFirstEvent = 0;
  std::chrono::steady_clock::time_point FFirstTime;
};

// The service control manager's dispatcher, run in a thread of its own until
// the service reports stopped. The constructor returns once the manager has
// called the service's main function and its control handler is registered.
class ManagerDispatcher {
 public:
  explicit ManagerDispatcher(TService& service) : FService(service) {
    Current().store(this);
    std::future<DWORD> registered = FRegistered.get_future();
    FThread = std::thread([this] { Dispatch(); });
    const DWORD error = registered.get();
    if (error != NO_ERROR) {
      FThread.join();
      Current().store(nullptr);
      throw EOSError("cannot connect to the service control manager: " +
                     SystemErrorText(static_cast<int>(error)));
    }
  }
  ~ManagerDispatcher() {
    // The dispatcher returns once the service has reported stopped; a
    // service that never got so far is reported stopped here.
    if (win32::LastReportedState() != ServiceState::Stopped)
      win32::ReportServiceStatus(ServiceState::Stopped);
    FThread.join();
    win32::DetachServiceStatus();
    Current().store(nullptr);
  }
  ManagerDispatcher(const ManagerDispatcher&) = delete;
  ManagerDispatcher& operator=(const ManagerDispatcher&) = delete;

 private:
  static std::atomic<ManagerDispatcher*>& Current() {
    static std::atomic<ManagerDispatcher*> current{nullptr};
    return current;
  }

  void Dispatch() {
    char name[64] = {};
    lstrcpynA(name, ServiceName, sizeof name);
    const SERVICE_TABLE_ENTRYA table[] = {{name, &ManagerDispatcher::ServiceMain},
                                          {nullptr, nullptr}};
    // Returns when the service has reported stopped, or at once on failure.
    const BOOL dispatched = ::StartServiceCtrlDispatcherA(table);
    Registered(dispatched ? ERROR_SERVICE_NOT_ACTIVE : ::GetLastError());
  }

  // Sets the outcome of the registration once; later calls change nothing.
  void Registered(DWORD error) {
    if (!FRegisteredSet.exchange(true)) FRegistered.set_value(error);
  }

  // Called by the manager on a thread of its own: registers the control
  // handler and returns; the service thread reports the statuses.
  static void WINAPI ServiceMain(DWORD, LPSTR*) {
    ManagerDispatcher* self = Current().load();
    if (!self) return;
    const SERVICE_STATUS_HANDLE handle =
        ::RegisterServiceCtrlHandlerExA(ServiceName, &ManagerDispatcher::OnControl, self);
    if (!handle) {
      self->Registered(::GetLastError());
      return;
    }
    TService& service = self->FService;
    win32::AttachServiceStatus(handle, [&service] { return service.FailureExitCode(); });
    self->Registered(NO_ERROR);
  }

  // Runs on the dispatcher's thread: queues the request and returns at once.
  static DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* self = static_cast<ManagerDispatcher*>(context);
    switch (control) {
      case SERVICE_CONTROL_STOP: self->FService.QueueControl(ControlCode::Stop); return NO_ERROR;
      case SERVICE_CONTROL_SHUTDOWN:
        self->FService.QueueControl(ControlCode::Shutdown);
        return NO_ERROR;
      case SERVICE_CONTROL_INTERROGATE:
        self->FService.QueueControl(ControlCode::Interrogate);
        return NO_ERROR;
      default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  TService& FService;
  std::promise<DWORD> FRegistered;
  std::atomic<bool> FRegisteredSet{false};
  std::thread FThread;
};

}  // namespace

struct ControlDispatcher::Impl {
  Impl(TService& service, std::ostream& err) {
    if (StartedByServiceManager()) {
      manager = std::make_unique<ManagerDispatcher>(service);
    } else {
      console = std::make_unique<ConsoleStops>(service, err);
    }
  }
  std::unique_ptr<ManagerDispatcher> manager;
  std::unique_ptr<ConsoleStops> console;
};

ControlDispatcher::ControlDispatcher(TService& service, std::ostream& err)
    : FImpl(std::make_unique<Impl>(service, err)) {}

ControlDispatcher::~ControlDispatcher() = default;

ServiceManagerHelp SystemServiceManagerHelp() {
  return {"Ctrl+C or Ctrl+Break",
          "register the service with the service control manager (automatic start)",
          "remove the service from the service control manager",
          " Started by the service control manager\n"
          "(sc start KLDUploader) it runs as the service.\n"};
}

}  // namespace kld::platform
