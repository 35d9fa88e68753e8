#pragma once
// Facts about the running executable.

#include <string>

namespace kld::platform {

// Full path of the running executable ("" when the system cannot tell).
// Its folder is FileSystemRoots::ExecutableFolder().
std::string ExecutablePath();

}  // namespace kld::platform
