/*
 * POSIX side of the system helpers: the environment, local time and file times map to setenv,
 * localtime_r and utimensat. The two classes apply their effect in the constructor and, where
 * there is one to undo, leave a closure that the destructor in the header runs.
 */
#include "support/test_system.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace kld::test {
inline namespace support {

void SetEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void UnsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

std::tm LocalTimeOf(std::time_t moment) {
  std::tm local{};
  ::localtime_r(&moment, &local);
  return local;
}

bool SetLastWriteTime(const std::string& path, std::time_t moment, long nanoseconds) {
  const timespec times[2] = {{moment, nanoseconds}, {moment, nanoseconds}};
  // The access and modification times are both set to the same moment; flags 0 means a symbolic
  // link at path is followed.
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

UnreadableEntry::UnreadableEntry(const std::string& path) {
  if (::symlink((path + ".vanished").c_str(), path.c_str()) != 0)
    throw std::runtime_error("cannot make the link " + path);
}

FileSizeLimit::FileSizeLimit(long long limit) {
  // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of ending the process; the
  // previous handler is kept for the restore.
  const sighandler_t oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered; the hard limit stays, so the restore can raise the soft limit
  // back.
  const rlimit lowered{static_cast<rlim_t>(limit), old.rlim_max};
  FSet = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  // The closure captures the old limit and handler by value; it resets the limit before the
  // handler.
  FRestore = [old, oldHandler] {
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
  };
}

}  // namespace support
}  // namespace kld::test
