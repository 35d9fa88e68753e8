#pragma once
// A plain TCP connection for the update check and the error report upload
// whose every wait is cut into short slices. Between slices it looks at a
// stop token, which the socket is given too, so a service stop ends an
// exchange with a silent server, or a connection attempt that is not
// answered, within one slice instead of after the full wait; a name lookup
// in progress is left to finish on its own.

#include <cstddef>
#include <stop_token>
#include <string>

#include "platform/net_errors.h"
#include "platform/socket.h"
#include "transport/http_byte_source.h"
#include "transport/http_route.h"

namespace kld {

struct TExchangeLimits {
  // Longest wait for the connection, for data or for room to send.
  int waitLimitMs = kReadTimeoutMs;
  // One slice of a wait for data or for room to send.
  int sliceMs = 250;
  // One connection attempt; an attempt that runs out is made again until
  // waitLimitMs has passed.
  int connectSliceMs = 2000;
};

class TSlicedConnection : public THttpByteSource {
 public:
  // Resolves host and connects to its addresses in turn. Raises
  // EIdSocketError when the name cannot be resolved or every address
  // refuses, EIdConnectTimeout when no connection is made within
  // waitLimitMs, EConnectionStopped on a stop.
  static TSlicedConnection Open(const std::string& host, int port, const TExchangeLimits& limits,
                                std::stop_token stop);

  // Sends every byte. Raises EIdSocketError when the connection fails or no
  // room frees up within waitLimitMs, EConnectionStopped on a stop.
  void SendAll(const std::string& bytes);
  // The bytes that arrived (at most size); 0 when the peer closed. Raises
  // EIdReadTimeout when nothing arrives within timeoutMs, EIdSocketError
  // when the connection fails, EConnectionStopped on a stop.
  size_t Receive(void* buffer, size_t size, int timeoutMs) override;

 private:
  TSlicedConnection(platform::Socket socket, const TExchangeLimits& limits, std::stop_token stop)
      : FSocket(std::move(socket)), FLimits(limits), FStop(std::move(stop)) {}
  void CheckStop() const;

  platform::Socket FSocket;
  TExchangeLimits FLimits;
  std::stop_token FStop;
};

}  // namespace kld
