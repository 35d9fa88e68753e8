/*
 * Turns host names into connectable addresses and wraps a connected, non-blocking TCP descriptor.
 * ResolveHost yields each address as numeric text plus the raw sockaddr bytes, and Connect copies
 * those bytes back to open a socket, waiting for the connection with PollFor. A Socket owns its
 * descriptor and a stop token. TrySend and TryReceive never block and return -1 when the call
 * would block, so callers pair them with WaitWritable and WaitReadable. The stop token is checked
 * before each operation and in each poll slice, so a requested stop ends any wait with
 * EConnectionStopped.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/sys_call.h"

namespace kld::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

int Fd(intptr_t handle) { return static_cast<int>(handle); }

std::string SocketErrorText(int error) {
  return "Socket Error # " + std::to_string(error) + " " + SystemErrorText(error);
}

[[noreturn]] void RaiseSocketError(int error) { throw EIdSocketError(SocketErrorText(error)); }

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// NI_NUMERICHOST makes getnameinfo format the address without a name lookup; any failure gives ""
// instead of raising.
std::string NumericText(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST] = "";
  if (getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return text;
}

// Waits for the events on fd; false when timeoutMs ran out first. EINTR
// does not extend the wait. When a stop is possible the wait runs in slices
// of kStopCheckMs, and a requested stop raises EConnectionStopped.
bool PollFor(int fd, short events, int timeoutMs, const std::stop_token& stop) {
  // The deadline is fixed once, so neither EINTR nor the stop-check slices lengthen the total
  // wait.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (stop.stop_requested()) RaiseConnectionStopped();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - SteadyClock::now());
    // A deadline already passed gives a wait of 0, so poll returns at once and the rc == 0 branch
    // reports the timeout.
    int wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    if (stop.stop_possible()) wait = std::min(wait, kStopCheckMs);
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, wait);
    // poll also reports POLLERR and POLLHUP without being asked, so true can mean an error is
    // pending; the next call (send, recv or SO_ERROR) surfaces it.
    if (rc > 0) return true;
    if (rc == 0 && SteadyClock::now() >= deadline) return false;
    // An EINTR, or an empty slice before the deadline, loops back and checks the stop again.
    if (rc < 0 && errno != EINTR) RaiseSocketError(errno);
  }
}

// Both values are compared because POSIX lets them differ.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A non-blocking TCP socket that sends without delay, -1 when none can be
// made. A request goes out in large writes and then waits for the answer;
// Nagle's algorithm would hold its last piece back until the peer's delayed
// acknowledgement came. A refusal of the option only costs speed.
int OpenTcpSocket(int family) {
  // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking, which is what lets Connect
  // apply its own timeout.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0) (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

bool IsNumericHost(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::vector<SocketAddress> ResolveHost(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV matches the digits-only port, and AI_NUMERICHOST for a literal address skips
  // any name service lookup.
  hints.ai_flags = AI_NUMERICSERV | (IsNumericHost(host) ? AI_NUMERICHOST : 0);
  addrinfo* raw = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw);
  if (rc != 0) {
    // With EAI_SYSTEM the reason is in errno, not in gai_strerror.
    const std::string reason = rc == EAI_SYSTEM ? SystemErrorText(errno) : gai_strerror(rc);
    throw EIdSocketError("Host not found: " + host + " (" + reason + ")");
  }
  // The list is freed on every exit, including an exception from push_back.
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  std::vector<SocketAddress> addresses;
  for (const addrinfo* item = list.get(); item; item = item->ai_next) {
    addresses.push_back({NumericText(item->ai_addr, item->ai_addrlen),
                         std::string(reinterpret_cast<const char*>(item->ai_addr), item->ai_addrlen)});
  }
  if (addresses.empty()) throw EIdSocketError("Host not found: " + host);
  return addresses;
}

Socket Socket::Connect(const SocketAddress& address, int timeoutMs, std::stop_token stop) {
  if (stop.stop_requested()) RaiseConnectionStopped();
  sockaddr_storage storage{};
  // The size check bounds the memcpy into storage and rejects an empty address.
  if (address.native.empty() || address.native.size() > sizeof storage) {
    throw EIdSocketError("Invalid address " + address.ipText);
  }
  // Copying into sockaddr_storage gives a correctly aligned sockaddr for connect.
  std::memcpy(&storage, address.native.data(), address.native.size());
  const auto* native = reinterpret_cast<const sockaddr*>(&storage);
  const auto length = static_cast<socklen_t>(address.native.size());
  const int fd = OpenTcpSocket(native->sa_family);
  if (fd < 0) RaiseSocketError(errno);
  // The Socket owns fd from here, so any later throw closes the descriptor.
  Socket socket(fd, stop);
  if (::connect(fd, native, length) == 0) return socket;
  if (errno != EINPROGRESS) RaiseSocketError(errno);
  // Writability marks the end of the connect attempt, whether it succeeded or failed; SO_ERROR
  // below tells which.
  if (!PollFor(fd, POLLOUT, timeoutMs, stop)) {
    throw EIdConnectTimeout("Connect timed out (" + address.ipText + ").");
  }
  int error = 0;
  socklen_t errorLength = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) RaiseSocketError(errno);
  if (error != 0) RaiseSocketError(error);
  return socket;
}

// The moved-from object gets -1 so that its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : FHandle(other.FHandle), FStop(std::move(other.FStop)) {
  other.FHandle = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The object's own descriptor is closed before it takes the other one's.
    Close();
    FHandle = other.FHandle;
    FStop = std::move(other.FStop);
    other.FHandle = -1;
  }
  return *this;
}

Socket::~Socket() { Close(); }

// Setting -1 makes Close harmless to call again.
void Socket::Close() {
  if (FHandle >= 0) ::close(Fd(FHandle));
  FHandle = -1;
}

long Socket::TrySend(const void* data, size_t size) {
  CheckStop();
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE. The
    // count returned may be less than size.
    const ssize_t n = ::send(Fd(FHandle), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (WouldBlock(errno)) return -1;
    if (errno != EINTR) RaiseSocketError(errno);
  }
}

long Socket::TryReceive(void* buffer, size_t size) {
  CheckStop();
  for (;;) {
    const ssize_t n = ::recv(Fd(FHandle), buffer, size, MSG_DONTWAIT);
    // A return of 0 means the peer closed the connection.
    if (n >= 0) return static_cast<long>(n);
    if (WouldBlock(errno)) return -1;
    if (errno != EINTR) RaiseSocketError(errno);
  }
}

bool Socket::WaitReadable(int timeoutMs) { return PollFor(Fd(FHandle), POLLIN, timeoutMs, FStop); }

bool Socket::WaitWritable(int timeoutMs) { return PollFor(Fd(FHandle), POLLOUT, timeoutMs, FStop); }

std::string Socket::PeerIP() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // A closed socket, or one with no peer, gives "".
  if (FHandle < 0 || getpeername(Fd(FHandle), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return "";
  }
  return NumericText(reinterpret_cast<const sockaddr*>(&address), length);
}

}  // namespace kld::platform
