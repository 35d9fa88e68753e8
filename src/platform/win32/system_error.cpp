#include "platform/win32/windows_api.h"

#include "platform/sys_call.h"

namespace kld::platform {

// The system's message for a Windows error code, in the system's language,
// without the line break and full stop that end it.
std::string SystemErrorText(int errorNumber) {
  char buffer[512] = {};
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(errorNumber), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "System error " + std::to_string(static_cast<unsigned>(errorNumber));
  return text;
}

}  // namespace kld::platform
