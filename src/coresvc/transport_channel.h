#pragma once
// The channel through which a remote service proxy sends its requests. The
// proxy and its message know nothing about the way the bytes travel; the
// transport layer implements the channel (HTTP, HTTPS, through a proxy).

#include <string>
#include <utility>
#include <vector>

namespace kld {

// One request as the message made it.
struct TTransportRequest {
  std::string contentType;  // "text/xml; charset=utf-8"
  // Protocol headers the message asks for, name and value, in this order
  // (for SOAP over HTTP: "SOAPAction").
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class ITransportChannel {
 public:
  virtual ~ITransportChannel() = default;

  // Sends the request to the channel's target and returns the answer's body,
  // on the caller's thread, synchronously. An answer that carries a message
  // of the protocol (a SOAP fault comes with HTTP status 500) is returned
  // like any other for the message to read. Raises the channel's errors
  // (connection, TLS, an error status without such a message, an answer
  // larger than the channel's limit); no retry unless the channel's failure
  // handler asks for one. A channel is used by one thread at a time.
  virtual std::string Dispatch(const TTransportRequest& request) = 0;
};

}  // namespace kld
