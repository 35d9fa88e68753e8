#pragma once
// The outcome of one call of the operating system, as a value: what the call
// returned and, when it failed, the system's error number and the call's
// name. The number is taken right at the call, so nothing that runs between
// the failure and the message (a close, a log line) can change the reason.
// Messages are built from Text(); an operation that raises does so with it.

#include <string>

namespace kld::platform {

// The system's text for an error number ("No such file or directory").
// Thread-safe.
std::string SystemErrorText(int errorNumber);

template <typename T>
struct SysCallResult {
  T returnValue{};
  // 0 when the call succeeded, else the system's error number (errno on
  // POSIX).
  int errorNumber = 0;
  // The name of the call ("open", "rename"), for diagnostics; a literal.
  const char* call = "";

  bool Ok() const { return errorNumber == 0; }
  // The system's text for the error ("Permission denied").
  std::string Text() const { return SystemErrorText(errorNumber); }
};

using SysCallIntResult = SysCallResult<int>;

}  // namespace kld::platform
