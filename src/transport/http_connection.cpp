/*
 * Sends and receives of one connection go through the TLS stream once StartTls has run, and
 * through the bare socket before that.
 */
#include "transport/http_connection.h"

namespace kld {

void THttpConnection::StartTls(const platform::TlsSettings& settings, int timeoutMs) {
  FTls = std::make_unique<platform::TlsStream>(FSocket, settings, timeoutMs);
}

void THttpConnection::Send(const void* data, size_t size, int timeoutMs) {
  if (FTls) {
    FTls->SendAll(data, size, timeoutMs);
  } else {
    FSocket.SendAll(data, size, timeoutMs);
  }
}

size_t THttpConnection::Receive(void* buffer, size_t size, int timeoutMs) {
  return FTls ? FTls->Receive(buffer, size, timeoutMs) : FSocket.Receive(buffer, size, timeoutMs);
}

void THttpConnection::Close() noexcept {
  // The TLS stream is shut down and destroyed before the socket closes, since it holds a reference
  // to FSocket.
  if (FTls) FTls->Shutdown();
  FTls.reset();
  FSocket.Close();
}

}  // namespace kld
