#pragma once
// The system event log: entries an administrator reads beside the service's
// own session log. On POSIX it is syslog (journald collects it on systemd
// machines).

#include <string>

namespace kld::platform {

enum class EventType { Error, Warning, Information };

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Writes one entry with the given text, kind, category and identifier.
  // Never raises: an event log that cannot be reached loses the entry.
  // Thread-safe. The text is written as it is; it is never read as a format.
  virtual void WriteEventLog(const std::string& text, EventType type, int category,
                             int id) = 0;
};

// The machine's event log under the source name "KLDUploader": syslog with
// facility daemon; Error, Warning and Information become LOG_ERR,
// LOG_WARNING and LOG_INFO. syslog has no category or identifier, so those
// two are not written. Lives for the whole process.
EventLog& SystemEventLog();

}  // namespace kld::platform
