#pragma once
// The POSIX calls of this layer as values: each wrapper returns the call's
// result with errno taken right after it (see platform/sys_call.h). Reads and
// writes are repeated when a signal interrupts them before any byte moved.
// Private to posix/.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/sys_call.h"

namespace kld::platform::posix {

// The result of a call that reports failure as -1 with errno.
template <typename T>
SysCallResult<T> Captured(T returned, const char* call) {
  return SysCallResult<T>{returned, returned < 0 ? errno : 0, call};
}

inline SysCallIntResult Open(const std::string& path, int flags, mode_t mode = 0) {
  return Captured(::open(path.c_str(), flags, mode), "open");
}

inline SysCallResult<ssize_t> Read(int fd, void* buffer, size_t size) {
  ssize_t n;
  while ((n = ::read(fd, buffer, size)) < 0 && errno == EINTR) {}
  return Captured(n, "read");
}

inline SysCallResult<ssize_t> Write(int fd, const void* data, size_t size) {
  ssize_t n;
  while ((n = ::write(fd, data, size)) < 0 && errno == EINTR) {}
  return Captured(n, "write");
}

inline SysCallIntResult Rename(const std::string& from, const std::string& to) {
  return Captured(::rename(from.c_str(), to.c_str()), "rename");
}

// Fails with EEXIST instead of replacing an existing target; works for
// folders too.
inline SysCallIntResult RenameNoReplace(const std::string& from, const std::string& to) {
  return Captured(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE),
                  "renameat2");
}

inline SysCallIntResult Unlink(const std::string& path) {
  return Captured(::unlink(path.c_str()), "unlink");
}

inline SysCallIntResult MakeDirectory(const std::string& path, mode_t mode) {
  return Captured(::mkdir(path.c_str(), mode), "mkdir");
}

inline SysCallIntResult Fsync(int fd) { return Captured(::fsync(fd), "fsync"); }

inline SysCallIntResult Fchmod(int fd, mode_t mode) { return Captured(::fchmod(fd, mode), "fchmod"); }

// Creates and opens a new file named after the pattern, whose last six
// characters ("XXXXXX") are replaced in place by the name chosen.
inline SysCallIntResult MakeTemporaryFile(std::string& pattern) {
  return Captured(::mkostemp(pattern.data(), O_CLOEXEC), "mkostemp");
}

}  // namespace kld::platform::posix
