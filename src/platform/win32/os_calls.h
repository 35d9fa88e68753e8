#pragma once
// The outcome of a Windows call as a value (see platform/sys_call.h): the
// error of GetLastError taken right after the call, so that nothing that
// runs before the message is made can change it. Private to win32/.

#include "platform/win32/windows_api.h"

#include <string>

#include "platform/sys_call.h"

namespace kld::platform::win32 {

// The result of a call that reports failure by a false result and the
// error through GetLastError.
template <typename T>
SysCallResult<T> Captured(bool succeeded, T returned, const char* call) {
  return SysCallResult<T>{returned, succeeded ? 0 : static_cast<int>(::GetLastError()), call};
}

inline SysCallIntResult Captured(BOOL succeeded, const char* call) {
  return Captured<int>(succeeded != FALSE, succeeded, call);
}

}  // namespace kld::platform::win32
