/*
 * Reads the /proc/self/exe link to find the running program's path; the result is empty when the
 * read fails.
 */
#include "platform/process_info.h"

#include <unistd.h>

#include <climits>


namespace kld::platform {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace kld::platform
