#include "platform/event_log.h"

#include <syslog.h>

#include <mutex>

namespace kld::platform {

namespace {

int SyslogPriority(EventType type) {
  switch (type) {
    case EventType::Error: return LOG_ERR;
    case EventType::Warning: return LOG_WARNING;
    case EventType::Information: return LOG_INFO;
  }
  return LOG_ERR;
}

class SyslogEventLog : public EventLog {
 public:
  void WriteEventLog(const std::string& text, EventType type, int /*category*/,
                     int /*id*/) override {
    // openlog keeps the ident pointer, so it must be a literal.
    std::call_once(FOpened, [] { openlog("KLDUploader", LOG_PID, LOG_DAEMON); });
    syslog(LOG_DAEMON | SyslogPriority(type), "%s", text.c_str());
  }

 private:
  std::once_flag FOpened;
};

}  // namespace

EventLog& SystemEventLog() {
  // Never destroyed: detached threads may still write while the process exits.
  static SyslogEventLog* log = new SyslogEventLog;
  return *log;
}

}  // namespace kld::platform
