#pragma once
// Reads one line that a child process writes into a FIFO, so a test can see
// what a program it started received.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kld::test {
inline namespace support {

// A guard against hanging when the writer never shows up; a healthy run
// never comes near it.
constexpr int kFifoHangGuardMs = 60000;

// Reads one line (without its line feed); "" when no writer delivers one.
inline std::string ReadLineFrom(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return "";
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kFifoHangGuardMs) <= 0) break;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1 && c == '\n') break;
    if (n == 1) line += c;
    // End of data once the writer has gone, or a failed read.
    if (n == 0 || (n < 0 && errno != EAGAIN)) break;
  }
  ::close(fd);
  return line;
}

}  // namespace support
}  // namespace kld::test
