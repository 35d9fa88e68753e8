// The Windows application event log: entries under the event source named
// after the service.

#include "platform/win32/windows_api.h"

#include <mutex>

#include "platform/event_log.h"
#include "platform/service_host.h"

namespace kld::platform {

namespace {

WORD EventLogType(EventType type) {
  switch (type) {
    case EventType::Error: return EVENTLOG_ERROR_TYPE;
    case EventType::Warning: return EVENTLOG_WARNING_TYPE;
    case EventType::Information: return EVENTLOG_INFORMATION_TYPE;
  }
  return EVENTLOG_ERROR_TYPE;
}

class WindowsEventLog : public EventLog {
 public:
  // The text is the entry's one insertion string; it is never read as a
  // format.
  void WriteEventLog(const std::string& text, EventType type, int category, int id) override {
    const HANDLE source = Source();
    if (!source) return;
    const char* strings[1] = {text.c_str()};
    ::ReportEventA(source, EventLogType(type), static_cast<WORD>(category),
                   static_cast<DWORD>(id), nullptr, 1, 0, strings, nullptr);
  }

 private:
  // Registered on first use and kept for the life of the process; null when
  // the event log cannot be reached.
  HANDLE Source() {
    std::call_once(FRegistered, [this] { FSource = ::RegisterEventSourceA(nullptr, ServiceName); });
    return FSource;
  }

  std::once_flag FRegistered;
  HANDLE FSource = nullptr;
};

}  // namespace

EventLog& SystemEventLog() {
  // Never destroyed: detached threads may still write while the process exits.
  static WindowsEventLog* log = new WindowsEventLog;
  return *log;
}

}  // namespace kld::platform
