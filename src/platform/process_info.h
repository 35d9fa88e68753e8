#pragma once
// Facts about the running executable.

#include <string>

namespace kld::platform {

// Full path of the running executable.
std::string ExecutablePath();
// Its folder, ending in PathDelim.
std::string ExecutableFolder();

}  // namespace kld::platform
