/*
 * Implements the loopback TCP helpers with POSIX sockets: each TestSocket is a plain file
 * descriptor widened to intptr_t, and every socket is created close-on-exec so programs the tests
 * start do not inherit it. A listener binds port 0 and reads back the port the kernel picked.
 * Blocking connects and non-blocking starts share one address builder, and a started connection is
 * finished by polling for writability and then reading SO_ERROR. Failures become NoSocket or a
 * negative count, except for listening, which raises.
 */
#include "support/test_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kld::test {
inline namespace support {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

TestSocket ListenOnLoopback(int& port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // The chain stops at the first failing call; getsockname overwrites address with the port
  // actually bound, and length serves as its in/out size.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // fd is negative when socket itself failed, so only a real descriptor is closed.
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

TestSocket AcceptConnection(TestSocket listener) {
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  // accept4 sets close-on-exec in the same call as the accept.
  return fd < 0 ? NoSocket : fd;
}

TestSocket ConnectToLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NoSocket;
  sockaddr_in address = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return NoSocket;
  }
  return fd;
}

TestSocket StartConnectionToLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return NoSocket;
  sockaddr_in address = Loopback(port);
  // A non-blocking connect normally fails with EINPROGRESS, which counts as started; only other
  // errors close the socket.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return NoSocket;
  }
  return fd;
}

ConnectionState WaitForConnection(TestSocket socket, int timeoutMs) {
  pollfd entry{static_cast<int>(socket), POLLOUT, 0};
  // A timeout (0) and a poll failure (negative) both read as still pending.
  if (::poll(&entry, 1, timeoutMs) <= 0) return ConnectionState::Pending;
  int error = 0;
  socklen_t length = sizeof error;
  // Writability alone does not mean success: SO_ERROR holds the connect's outcome, e.g.
  // ECONNREFUSED when nothing listens on the port.
  if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
    return ConnectionState::Failed;
  return ConnectionState::Made;
}

int WaitForReadable(const std::vector<TestSocket>& sockets, int timeoutMs) {
  std::vector<pollfd> entries;
  for (const TestSocket socket : sockets) entries.push_back({static_cast<int>(socket), POLLIN, 0});
  if (::poll(entries.data(), entries.size(), timeoutMs) <= 0) return -1;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) return static_cast<int>(i);
  return -1;
}

long ReceiveSome(TestSocket socket, char* buffer, size_t size) {
  return ::recv(static_cast<int>(socket), buffer, size, 0);
}

long SendSome(TestSocket socket, const char* data, size_t size) {
  // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE failure instead of a SIGPIPE.
  return ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
}

void CloseSocket(TestSocket socket) {
  if (socket != NoSocket) ::close(static_cast<int>(socket));
}

void ResetOnClose(TestSocket socket) {
  // Linger on with a zero timeout: close discards unsent data and resets the connection.
  linger hard{1, 0};
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void ResetAndClose(TestSocket socket) {
  ResetOnClose(socket);
  CloseSocket(socket);
}

// On POSIX a full accept queue is taken to drop further requests, which UnansweredListener relies
// on.
bool FullAcceptQueueDropsRequests() { return true; }

}  // namespace support
}  // namespace kld::test
