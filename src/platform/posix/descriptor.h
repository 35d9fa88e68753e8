#pragma once
// A file descriptor with one owner: closed when the owner goes away, handed
// on by moving. Private to posix/.

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/sys_call.h"

namespace kld::platform::posix {

class Descriptor {
 public:
  Descriptor() = default;
  // Takes ownership of fd; a negative number means no descriptor.
  explicit Descriptor(int fd) : FFd(fd) {}
  // Takes the descriptor a call returned; none when the call failed.
  explicit Descriptor(const SysCallIntResult& opened) : FFd(opened.Ok() ? opened.returnValue : -1) {}
  Descriptor(Descriptor&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      FFd = std::exchange(other.FFd, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }

  int Get() const { return FFd; }
  bool IsOpen() const { return FFd >= 0; }

  // Closes at once. The result matters after writes: a failed close may be
  // the first report of a failed write. Closing nothing succeeds. Never
  // repeated on EINTR: Linux has released the descriptor either way.
  SysCallIntResult Close() {
    if (FFd < 0) return {};
    const int rc = ::close(std::exchange(FFd, -1));
    return SysCallIntResult{rc, rc < 0 ? errno : 0, "close"};
  }

 private:
  int FFd = -1;
};

}  // namespace kld::platform::posix
