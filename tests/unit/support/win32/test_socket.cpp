/*
 * Implements the same loopback helpers on Winsock: a SOCKET handle is widened into TestSocket and
 * narrowed back by Native, and Winsock is started once before the first socket is made. Sockets
 * are made non-inheritable at creation. A started connection is switched to non-blocking mode
 * before connect, and select takes the place of poll for every wait. Failures become NoSocket or a
 * negative count, except for listening and a failed Winsock start, which raise.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "support/test_socket.h"

namespace kld::test {
inline namespace support {

namespace {

SOCKET Native(TestSocket socket) { return static_cast<SOCKET>(socket); }

// Winsock is started on first use and stays up for the life of the process.
void EnsureWinsock() {
  // The static initializer runs WSAStartup once and keeps its result, so a failed start raises on
  // this and every later call.
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::runtime_error("Winsock cannot start");
}

// A TCP socket that programs started by the tests do not inherit.
SOCKET NewSocket() {
  EnsureWinsock();
  // INVALID_SOCKET is passed straight back; every caller checks for it.
  return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  return address;
}

}  // namespace

TestSocket ListenOnLoopback(int& port, int backlog) {
  const SOCKET s = NewSocket();
  sockaddr_in address = Loopback(0);
  // Winsock takes the address length as an int, used for bind and as getsockname's in/out size.
  int length = sizeof address;
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // s is INVALID_SOCKET when socket creation failed, so only a real handle is closed.
    if (s != INVALID_SOCKET) ::closesocket(s);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return static_cast<TestSocket>(s);
}

TestSocket AcceptConnection(TestSocket listener) {
  const SOCKET s = ::accept(Native(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return NoSocket;
  // An accepted socket takes over the listener's non-blocking mode; make it
  // blocking as the tests expect.
  u_long blocking = 0;
  ::ioctlsocket(s, FIONBIO, &blocking);
  return static_cast<TestSocket>(s);
}

TestSocket ConnectToLoopback(int port) {
  const SOCKET s = NewSocket();
  if (s == INVALID_SOCKET) return NoSocket;
  sockaddr_in address = Loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(s);
    return NoSocket;
  }
  return static_cast<TestSocket>(s);
}

TestSocket StartConnectionToLoopback(int port) {
  const SOCKET s = NewSocket();
  if (s == INVALID_SOCKET) return NoSocket;
  u_long nonBlocking = 1;
  sockaddr_in address = Loopback(port);
  // Non-blocking mode must be set before connect; Winsock reports an unfinished connect as
  // WSAEWOULDBLOCK, which counts as started.
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
      (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
       ::WSAGetLastError() != WSAEWOULDBLOCK)) {
    ::closesocket(s);
    return NoSocket;
  }
  return static_cast<TestSocket>(s);
}

ConnectionState WaitForConnection(TestSocket socket, int timeoutMs) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(Native(socket), &writable);
  FD_SET(Native(socket), &failed);
  // Milliseconds split into seconds and microseconds, e.g. 1500 gives 1 s and 500000 microseconds.
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // Winsock ignores select's first argument; a timeout (0) or a failure (negative) reads as
  // pending.
  if (::select(0, nullptr, &writable, &failed, &limit) <= 0) return ConnectionState::Pending;
  // A failed connect shows in the except set, not the writable one, so writability alone means
  // made.
  return FD_ISSET(Native(socket), &writable) ? ConnectionState::Made : ConnectionState::Failed;
}

int WaitForReadable(const std::vector<TestSocket>& sockets, int timeoutMs) {
  fd_set readable;
  FD_ZERO(&readable);
  for (const TestSocket socket : sockets) FD_SET(Native(socket), &readable);
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  // After select the set holds only the ready sockets; the loop below returns the lowest index
  // among them.
  if (::select(0, &readable, nullptr, nullptr, &limit) <= 0) return -1;
  for (size_t i = 0; i < sockets.size(); ++i)
    if (FD_ISSET(Native(sockets[i]), &readable)) return static_cast<int>(i);
  return -1;
}

long ReceiveSome(TestSocket socket, char* buffer, size_t size) {
  // Sizes are narrowed to int, the length type Winsock takes.
  return ::recv(Native(socket), buffer, static_cast<int>(size), 0);
}

long SendSome(TestSocket socket, const char* data, size_t size) {
  // Winsock raises no signal on a send to a closed peer, so flags 0 keeps the header's promise.
  return ::send(Native(socket), data, static_cast<int>(size), 0);
}

void CloseSocket(TestSocket socket) {
  if (socket != NoSocket) ::closesocket(Native(socket));
}

void ResetOnClose(TestSocket socket) {
  // Linger on with a zero timeout makes closesocket reset the connection; Winsock wants the option
  // as a char pointer.
  linger hard{1, 0};
  ::setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
               sizeof hard);
}

void ResetAndClose(TestSocket socket) {
  ResetOnClose(socket);
  CloseSocket(socket);
}

// Windows refuses connections to a full accept queue, so UnansweredListener cannot be made here.
bool FullAcceptQueueDropsRequests() { return false; }

}  // namespace support
}  // namespace kld::test
