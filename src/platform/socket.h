#pragma once
// TCP client connections: name resolution, connecting within a time limit,
// and sending and receiving with a time limit on every wait. Failures are the
// network exceptions of platform/net_errors.h. A Socket is used by one thread
// at a time; the stop it may be given is requested from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/net_errors.h"

namespace kld::platform {

// True when host is a numeric IPv4 or IPv6 address, so that connecting to it
// needs no name lookup.
bool IsNumericHost(const std::string& host);

// One address a host resolved to. `native` holds the platform's address
// structure and is only meaningful to this layer.
struct SocketAddress {
  std::string ipText;  // "127.0.0.1", "::1"
  std::string native;
};

// The TCP addresses of host (a name or a numeric address) at port, in the
// order the resolver gives them. Raises EIdSocketError when the host cannot
// be resolved.
std::vector<SocketAddress> ResolveHost(const std::string& host, int port);
// The same, cut short by stop: nullopt when a stop was requested before the
// lookup ended. A name lookup cannot be interrupted, so it runs on a helper
// thread that finishes it on its own, within the resolver's own time limits
// (resolv.conf "timeout" and "attempts"), and then ends; a numeric host is
// resolved at once on the calling thread.
std::optional<std::vector<SocketAddress>> ResolveHost(const std::string& host, int port,
                                                      std::stop_token stop);

// How often at least a wait of a Socket that was given a stop looks at it.
inline constexpr int kStopCheckMs = 250;

class Socket {
 public:
  // Connects to address. Raises EIdConnectTimeout when the connection is not
  // established within timeoutMs and EIdSocketError when it is refused or the
  // address cannot be reached.
  //
  // The socket keeps stop. Once a stop is requested (from any thread), the
  // wait for the connection and every later wait end within kStopCheckMs
  // (or at once, when the platform can wake them), and every operation below
  // that can raise raises EConnectionStopped instead of going on, whether it
  // would wait or not. Close and the destructor never look at it. Without
  // a stop (the default token) nothing is ever stopped.
  static Socket Connect(const SocketAddress& address, int timeoutMs, std::stop_token stop = {});

  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();  // closes

  // Sends every byte. Each wait for room in the send buffer may last up to
  // timeoutMs; raises EIdSocketError when a wait runs out or the connection
  // fails (reset, closed by the peer).
  void SendAll(const void* data, size_t size, int timeoutMs);
  // Waits up to timeoutMs for data and returns what arrived (at most size
  // bytes); 0 means the peer closed the connection. Raises EIdReadTimeout
  // when nothing arrives in time and EIdSocketError when the connection fails.
  size_t Receive(void* buffer, size_t size, int timeoutMs);

  // Single attempts that never block, for layers that run their own waits
  // (TLS). They return the bytes moved, 0 from TryReceive at the end of the
  // stream, and -1 when the call would block; failures raise EIdSocketError,
  // a requested stop EConnectionStopped.
  long TrySend(const void* data, size_t size);
  long TryReceive(void* buffer, size_t size);
  // Wait up to timeoutMs until data (or the end of the stream) can be read,
  // or until there is room to send: true when it can, false when the time
  // ran out. A wait that fails raises EIdSocketError, a requested stop
  // EConnectionStopped. What a time-out means is the caller's to say.
  [[nodiscard]] bool WaitReadable(int timeoutMs);
  [[nodiscard]] bool WaitWritable(int timeoutMs);

  // The numeric address of the connected peer, "" when unknown.
  std::string PeerIP() const;
  bool IsOpen() const { return FHandle >= 0; }
  void Close();

 private:
  Socket(intptr_t handle, std::stop_token stop) : FHandle(handle), FStop(std::move(stop)) {}
  void CheckStop() const;
  intptr_t FHandle = -1;  // the descriptor on POSIX
  std::stop_token FStop;
};

}  // namespace kld::platform
