#pragma once
// A TLS client stream over a connected Socket: TLS 1.2 or newer with the TLS
// library's default ciphers, the server name sent for name-based virtual
// hosting (SNI), and the server's certificate checked against the system's
// trusted certificates (plus an optional PEM file) and the server name.
// Failures are the network exceptions of platform/net_errors.h. The socket's
// stop (Socket::Connect) holds for the stream too: once it is requested the
// handshake, every wait and every send or receive raise EConnectionStopped.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/socket.h"

namespace kld::platform {

struct TlsSettings {
  // The host the connection is meant for: a name (sent as SNI and matched
  // against the certificate's names) or a numeric address (matched against
  // the certificate's IP addresses, never sent as SNI).
  std::string serverName;
  // Check the certificate chain and the server name. When false any
  // certificate is accepted.
  bool verifyPeer = true;
  // PEM file of further certificates to trust besides the system's; "" for
  // none.
  std::string caFile;
};

class TlsStream {
 public:
  // Runs the handshake over socket, which stays owned by the caller and must
  // outlive the stream. Raises EIdTLSError when the handshake fails or the
  // certificate is not accepted (the message says what failed, for example
  // "TLS certificate verification failed: self-signed certificate"),
  // EIdReadTimeout when the server does not answer within timeoutMs, and the
  // socket's errors.
  TlsStream(Socket& socket, const TlsSettings& settings, int timeoutMs);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Sends every byte; waits are limited as in Socket::SendAll.
  void SendAll(const void* data, size_t size, int timeoutMs);
  // Returns the decrypted bytes that arrived (at most size), 0 when the
  // server closed the connection (with or without a TLS close
  // notification). Raises EIdReadTimeout after timeoutMs without data,
  // EIdTLSError for protocol failures.
  size_t Receive(void* buffer, size_t size, int timeoutMs);
  // Sends the TLS close notification if possible; never waits, never raises.
  void Shutdown() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

}  // namespace kld::platform
