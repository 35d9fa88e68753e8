#pragma once
// One plain HTTP exchange of the update check or the error report upload: a
// fresh connection, the request sent as given, one whole answer read, the
// connection closed. No proxy, no TLS, no cookies, no redirections.

#include <optional>
#include <stop_token>
#include <string>

#include "reporting/sliced_connection.h"
#include "transport/http_byte_source.h"
#include "transport/http_response_reader.h"
#include "transport/url_parts.h"

namespace kld {

struct TPlainAnswer {
  THttpResponseHead Head;
  std::string Body;
};

// Reads one whole answer from source with the transport's reader, skipping
// interim (1xx) answers: the head, then the body by Content-Length (a close
// before its end just ends it), chunked coding, or everything until the
// close. Each wait for data may last up to timeoutMs. Raises
// EIdConnClosedGracefully when the source closes before the head, or a
// chunked body before its last chunk, is whole; EIdSocketError for an answer
// beyond the reader's size limits or a malformed chunk size; and whatever the
// source raises.
TPlainAnswer ReadPlainAnswer(THttpByteSource& source, int timeoutMs);

// The URL split for a plain exchange. Raises EIdUnknownProtocol when it is
// not an "http" URL with a host.
TUrlParts PlainHttpUrl(const std::string& url);

// Sends request (head and body, byte for byte) to the URL's host and port
// and reads the answer, whatever its status. nullopt when the exchange did
// not complete: the connection could not be made, a socket error or a
// time-out occurred, the server closed before the answer was whole, or a
// stop was requested.
std::optional<TPlainAnswer> ExchangePlainHttp(const TUrlParts& url, const std::string& request,
                                              const TExchangeLimits& limits,
                                              std::stop_token stop);

}  // namespace kld
