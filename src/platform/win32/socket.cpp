// TCP connections over Winsock. Sockets are non-blocking from the start;
// every wait is a select() on the one socket with the time left, in slices
// of kStopCheckMs when the socket was given a stop.

#include "platform/win32/windows_api.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/socket.h"
#include "platform/sys_call.h"

namespace kld::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Winsock is started on first use and stays up for the life of the process.
void EnsureWinsock() {
  // The lambda runs once, on the first call from any thread, because a function-local static is
  // initialized only once. Its WSAStartup result is kept, so a failed start raises again on every
  // later call and is never retried.
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw EIdSocketError("Winsock cannot start: " + SystemErrorText(started));
}

// The Socket keeps its handle as an intptr_t; -1 there marks a closed socket.
SOCKET Native(intptr_t handle) { return static_cast<SOCKET>(handle); }

// The text is "Socket Error # ", the number, a space, then the system's message for that number.
std::string SocketErrorText(int error) {
  return "Socket Error # " + std::to_string(error) + " " + SystemErrorText(error);
}

[[noreturn]] void RaiseSocketError(int error) { throw EIdSocketError(SocketErrorText(error)); }

// Deleter for the getaddrinfo list. The unique_ptr frees the list on every way out of ResolveHost,
// including a throw from push_back.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// NI_NUMERICHOST keeps getnameinfo from making a name lookup, so the result is the address as
// digits.
std::string NumericText(const sockaddr* address, socklen_t length) {
  char text[NI_MAXHOST] = "";
  if (::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return "";
  return text;
}

// Read waits in the read set. Write and Connect both wait in the write set; Connect also watches
// the exception set, where Winsock reports a failed non-blocking connect.
enum class Wait { Read, Write, Connect };

// Waits for the socket to become readable, writable or connected (a failed
// connection shows in the exception set); false when timeoutMs ran out. A
// requested stop raises EConnectionStopped.
bool SelectFor(SOCKET socket, Wait what, int timeoutMs, const std::stop_token& stop) {
  // The deadline is fixed once, so repeated selects after stop-check slices or WSAEINTR never
  // stretch the total wait past timeoutMs.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (stop.stop_requested()) RaiseConnectionStopped();
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - SteadyClock::now());
    // A remainder that has already run out is clamped to 0, which makes select poll once without
    // waiting.
    long long micros = left.count() > 0 ? left.count() : 0;
    if (stop.stop_possible()) micros = std::min<long long>(micros, kStopCheckMs * 1000LL);
    // Example: 3,250,000 microseconds left become the timeval {3, 250000}.
    timeval limit{static_cast<long>(micros / 1000000), static_cast<long>(micros % 1000000)};
    fd_set watched, failed;
    FD_ZERO(&watched);
    FD_ZERO(&failed);
    FD_SET(socket, &watched);
    FD_SET(socket, &failed);
    // Winsock ignores the first argument. The exception set goes in only for Connect.
    const int rc = ::select(0, what == Wait::Read ? &watched : nullptr,
                            what == Wait::Read ? nullptr : &watched,
                            what == Wait::Connect ? &failed : nullptr, &limit);
    // For Connect this is also true when the connection failed, so the caller must ask
    // ConnectError for the outcome.
    if (rc > 0) return true;
    if (rc == 0) {
      // A zero result may only mark the end of a stop-check slice. It times out only once the
      // deadline has passed; otherwise the loop checks the stop again and waits for the rest.
      if (SteadyClock::now() >= deadline) return false;
      continue;
    }
    const int error = ::WSAGetLastError();
    // An interrupted select is retried; every other error raises.
    if (error != WSAEINTR) RaiseSocketError(error);
  }
}

// The error of a connection attempt that ended, 0 when it succeeded.
int ConnectError(SOCKET socket) {
  // SO_ERROR holds the outcome of the non-blocking connect. When getsockopt itself fails, its own
  // error is returned instead, so a nonzero result means failure either way.
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
    return ::WSAGetLastError();
  return error;
}

// A request goes out in large writes and then waits for the answer; Nagle's
// algorithm would hold its last piece back until the peer's delayed
// acknowledgement came. A refusal only costs speed, so it is ignored.
void SendWithoutDelay(SOCKET socket) {
  const BOOL on = TRUE;
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// send and recv take an int length, so one call handles at most 1 GiB. A 3 GiB buffer goes in at
// least three calls, and the caller loops on the count returned.
int Chunk(size_t size) { return size > 0x40000000u ? 0x40000000 : static_cast<int>(size); }

}  // namespace

// True only for literal IPv4 or IPv6 text; a host name gives false.
bool IsNumericHost(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::vector<SocketAddress> ResolveHost(const std::string& host, int port) {
  EnsureWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST is set for literal addresses, so getaddrinfo makes no name query for them.
  hints.ai_flags = AI_NUMERICSERV | (IsNumericHost(host) ? AI_NUMERICHOST : 0);
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw);
  // getaddrinfo returns its error code itself, and that code is what gets formatted here.
  if (rc != 0) throw EIdSocketError("Host not found: " + host + " (" + SystemErrorText(rc) + ")");
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  std::vector<SocketAddress> addresses;
  for (const addrinfo* item = list.get(); item; item = item->ai_next) {
    const auto length = static_cast<socklen_t>(item->ai_addrlen);
    // Each entry keeps printable text for messages and the raw sockaddr bytes, which Connect
    // copies back into a sockaddr_storage.
    addresses.push_back({NumericText(item->ai_addr, length),
                         std::string(reinterpret_cast<const char*>(item->ai_addr), length)});
  }
  if (addresses.empty()) throw EIdSocketError("Host not found: " + host);
  return addresses;
}

Socket Socket::Connect(const SocketAddress& address, int timeoutMs, std::stop_token stop) {
  if (stop.stop_requested()) RaiseConnectionStopped();
  EnsureWinsock();
  sockaddr_storage storage{};
  // The size check keeps the memcpy within storage; empty bytes would have no address family.
  if (address.native.empty() || address.native.size() > sizeof storage) {
    throw EIdSocketError("Invalid address " + address.ipText);
  }
  std::memcpy(&storage, address.native.data(), address.native.size());
  const auto* native = reinterpret_cast<const sockaddr*>(&storage);
  const auto length = static_cast<int>(address.native.size());
  // Not inherited by programs this process starts.
  const SOCKET handle = ::WSASocketW(native->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) RaiseSocketError(::WSAGetLastError());
  // The handle is wrapped at once, so every throw below closes it through the destructor.
  Socket socket(static_cast<intptr_t>(handle), stop);
  u_long nonBlocking = 1;
  // The socket must be non-blocking before connect, so that connect returns WSAEWOULDBLOCK and the
  // wait goes through SelectFor with its timeout and stop.
  if (::ioctlsocket(handle, FIONBIO, &nonBlocking) != 0) RaiseSocketError(::WSAGetLastError());
  SendWithoutDelay(handle);
  // A connect can succeed at once, and then the wait is skipped.
  if (::connect(handle, native, length) == 0) return socket;
  const int error = ::WSAGetLastError();
  if (error != WSAEWOULDBLOCK) RaiseSocketError(error);
  if (!SelectFor(handle, Wait::Connect, timeoutMs, stop)) {
    throw EIdConnectTimeout("Connect timed out (" + address.ipText + ").");
  }
  // Writability alone does not prove the connection succeeded; SO_ERROR does.
  if (const int failed = ConnectError(handle); failed != 0) RaiseSocketError(failed);
  return socket;
}

// The source is left at -1, so its destructor does not close the handle that now belongs here.
Socket::Socket(Socket&& other) noexcept : FHandle(other.FHandle), FStop(std::move(other.FStop)) {
  other.FHandle = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed first, so it does not leak.
    Close();
    FHandle = other.FHandle;
    FStop = std::move(other.FStop);
    other.FHandle = -1;
  }
  return *this;
}

Socket::~Socket() { Close(); }

void Socket::Close() {
  // Any negative handle counts as closed, so Close can run again without effect.
  if (FHandle >= 0) ::closesocket(Native(FHandle));
  FHandle = -1;
}

// Returns the bytes sent, possibly fewer than size, or -1 when the send buffer is full and the
// caller should call WaitWritable. Every other error raises.
long Socket::TrySend(const void* data, size_t size) {
  CheckStop();
  const int n = ::send(Native(FHandle), static_cast<const char*>(data), Chunk(size), 0);
  if (n >= 0) return n;
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return -1;
  RaiseSocketError(error);
}

// Returns the bytes received, 0 when the peer has closed, or -1 when nothing has arrived yet.
// Every other error raises.
long Socket::TryReceive(void* buffer, size_t size) {
  CheckStop();
  const int n = ::recv(Native(FHandle), static_cast<char*>(buffer), Chunk(size), 0);
  if (n >= 0) return n;
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return -1;
  RaiseSocketError(error);
}

bool Socket::WaitReadable(int timeoutMs) {
  return SelectFor(Native(FHandle), Wait::Read, timeoutMs, FStop);
}

bool Socket::WaitWritable(int timeoutMs) {
  return SelectFor(Native(FHandle), Wait::Write, timeoutMs, FStop);
}

// "" when the socket is closed or getpeername fails.
std::string Socket::PeerIP() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (FHandle < 0 ||
      ::getpeername(Native(FHandle), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return "";
  }
  return NumericText(reinterpret_cast<const sockaddr*>(&address), static_cast<socklen_t>(length));
}

}  // namespace kld::platform
