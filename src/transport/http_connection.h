#pragma once
// One TCP connection of the HTTP client, plain or with TLS started on it
// (directly or inside a proxy tunnel). Not copyable or movable: the TLS
// stream keeps a reference to the socket.

#include <memory>
#include <string>

#include "platform/socket.h"
#include "platform/tls.h"
#include "transport/http_byte_source.h"

namespace kld {

class THttpConnection : public THttpByteSource {
 public:
  explicit THttpConnection(platform::Socket socket) : FSocket(std::move(socket)) {}
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;
  ~THttpConnection() override { Close(); }

  // Runs the TLS handshake; later sends and receives go through TLS.
  void StartTls(const platform::TlsSettings& settings, int timeoutMs);
  void Send(const void* data, size_t size, int timeoutMs);
  // The bytes that arrived (at most size); 0 when the peer closed.
  size_t Receive(void* buffer, size_t size, int timeoutMs) override;
  std::string PeerIP() const { return FSocket.PeerIP(); }
  // Ends TLS (without waiting for the peer) and closes the socket.
  void Close() noexcept;

 private:
  platform::Socket FSocket;
  std::unique_ptr<platform::TlsStream> FTls;
};

}  // namespace kld
