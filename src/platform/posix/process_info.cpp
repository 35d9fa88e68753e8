#include "platform/process_info.h"

#include <unistd.h>

#include <climits>

#include "platform/files.h"

namespace kld::platform {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind(PathDelim);
  return slash == std::string::npos ? std::string(1, PathDelim) : path.substr(0, slash + 1);
}

}  // namespace kld::platform
