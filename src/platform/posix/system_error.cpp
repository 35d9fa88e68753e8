#include <cstring>

#include "platform/sys_call.h"

namespace kld::platform {

// glibc's strerror returns a constant text for every known number and a
// thread-local one for the rest, so it is safe on any thread.
std::string SystemErrorText(int errorNumber) { return std::strerror(errorNumber); }

}  // namespace kld::platform
