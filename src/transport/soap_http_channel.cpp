#include "transport/soap_http_channel.h"

#include <optional>

#include "base/text_utils.h"
#include "transport/http_client.h"
#include "transport/http_request_writer.h"
#include "transport/http_response_reader.h"
#include "transport/http_route.h"
#include "transport/url_parts.h"

namespace kld {

namespace {

// True when the comma-separated header value holds the token (any case).
bool HasToken(const std::string& headerValue, const std::string& token) {
  for (size_t start = 0;;) {
    const size_t comma = headerValue.find(',', start);
    if (SameText(Trim(headerValue.substr(start, comma - start)), token)) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// Whether the connection may carry the next request after this answer: the
// server does not close it, and the answer's end was marked (not read until
// the server closed).
bool ServerKeepsOpen(const THttpResponseHead& head) {
  const std::string connection = head.Value("Connection");
  if (HasToken(connection, "close")) return false;
  if (head.statusLine.rfind("HTTP/1.0", 0) == 0 && !HasToken(connection, "keep-alive")) return false;
  return head.HasNoBody() || head.IsChunked() || head.Has("Content-Length");
}

// A SOAP fault comes with status 500 and an XML body.
bool IsXmlContentType(const std::string& contentType) {
  return LowerCaseAscii(contentType).find("xml") != std::string::npos;
}

THttpRoute RouteOf(const TSoapHttpChannel& channel) {
  THttpRoute route;
  route.proxyHost = channel.ProxyHost;
  route.proxyPort = channel.ProxyPort;
  route.proxyUsername = channel.ProxyUsername;
  route.proxyPassword = channel.ProxyPassword;
  route.proxyBasicAuthentication = channel.ProxyBasicAuthentication;
  route.tlsVerifyPeer = channel.TlsVerifyPeer;
  route.tlsCAFile = channel.TlsCAFile;
  route.userAgent = channel.UserAgent;
  route.connectTimeoutMs = channel.ConnectTimeoutMs;
  route.readTimeoutMs = channel.ReadTimeoutMs;
  route.stop = channel.Stop;
  return route;
}

std::string RequestHead(const TSoapHttpChannel& channel, const TUrlParts& url, const THttpRoute& route,
                        const TTransportRequest& request, const std::string& cookies) {
  const bool login = !channel.Username.empty() || !channel.Password.empty();
  THeaderList headers = {
      {"Host", url.HostHeader()},
      {"Content-Type", request.contentType},
      {"Content-Length", std::to_string(request.body.size())},
  };
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  headers.insert(headers.end(), {
      {"User-Agent", channel.UserAgent},
      {"Connection", channel.KeepConnection ? "keep-alive" : "close"},
      {"Authorization", login ? BasicCredentials(channel.Username, channel.Password) : ""},
      {"Proxy-Authorization", route.ProxyAuthorization(url)},
      {"Cookie", cookies},
  });
  return FormatRequestHead("POST " + route.RequestTarget(url) + " HTTP/1.1", headers);
}

// The scheme, host and port a connection leads to.
std::string EndpointOf(const TUrlParts& url) { return url.scheme + "://" + url.Authority(); }

}  // namespace

struct TSoapHttpChannel::Impl {
  TCookieStore cookies;
  std::unique_ptr<THttpConnection> connection;
  // Reads every answer of the connection, so that bytes it received beyond
  // one answer stay with the connection.
  std::unique_ptr<TResponseReader> reader;
  std::string endpoint;
  THttpRoute route;

  void Close() {
    reader.reset();
    connection.reset();
  }
  bool CanReuse(const TUrlParts& url, const THttpRoute& wanted) const {
    return connection && endpoint == EndpointOf(url) && route == wanted;
  }
  void Open(const TUrlParts& url, const THttpRoute& wanted) {
    Close();
    connection = OpenHttpConnection(url, wanted);
    reader = std::make_unique<TResponseReader>(*connection, wanted.readTimeoutMs);
    endpoint = EndpointOf(url);
    route = wanted;
  }
  std::optional<THttpResponseHead> SendAndReadHead(const std::string& head, const std::string& body, bool reused);
};

// Sends the request and reads the head of the final answer. On a connection
// kept from an earlier call, a send that fails, a reset while the answer's
// head is awaited, or a close before its first byte means the server had
// given the connection up meanwhile (a server that closes a connection with
// a request unread resets it): nothing is returned and the caller sends again
// on a new connection.
std::optional<THttpResponseHead> TSoapHttpChannel::Impl::SendAndReadHead(const std::string& head,
                                                                        const std::string& body, bool reused) {
  try {
    TRequestSender sender(*connection, route.readTimeoutMs, nullptr);
    sender.AddHead(head);
    sender.AddBody(body.data(), body.size());
    sender.Flush();
    return reader->ReadFinalHead();
  } catch (const EIdConnClosedGracefully&) {
    if (reused && reader->Pending().empty()) return std::nullopt;
    throw;
  } catch (const EIdSocketError&) {
    if (reused) return std::nullopt;
    throw;
  }
}

TSoapHttpChannel::TSoapHttpChannel() : FImpl(std::make_unique<Impl>()) {}

TSoapHttpChannel::~TSoapHttpChannel() = default;

bool TSoapHttpChannel::Connected() const { return FImpl->connection != nullptr; }

void TSoapHttpChannel::Disconnect() { FImpl->Close(); }

TCookieStore& TSoapHttpChannel::Cookies() { return FImpl->cookies; }

std::string TSoapHttpChannel::Dispatch(const TTransportRequest& request) {
  for (;;) {
    try {
      return Exchange(request);
    } catch (const EConnectionStopped&) {
      Disconnect();
      throw;
    } catch (const std::exception& error) {
      Disconnect();
      bool retry = false;
      if (OnFailure) OnFailure(*this, error, retry);
      if (!retry) throw;
    }
  }
}

std::string TSoapHttpChannel::Exchange(const TTransportRequest& request) {
  if (TargetURL.empty()) throw Exception("No target URL for the core service channel");
  const TUrlParts url = ParseUrl(TargetURL);
  const THttpRoute route = RouteOf(*this);
  const bool reused = FImpl->CanReuse(url, route);
  if (!reused) FImpl->Open(url, route);
  const std::string head = RequestHead(*this, url, route, request, FImpl->cookies.CookieHeaderFor(url));
  std::optional<THttpResponseHead> answer = FImpl->SendAndReadHead(head, request.body, reused);
  if (!answer) {
    FImpl->Open(url, route);
    answer = FImpl->SendAndReadHead(head, request.body, false);
  }
  for (const std::string& value : answer->Values("Set-Cookie")) FImpl->cookies.Store(url, value);
  for (const std::string& value : answer->Values("Set-Cookie2")) FImpl->cookies.StoreList(url, value);
  const bool answered = (answer->code >= 200 && answer->code <= 299) ||
                        (answer->code == 500 && IsXmlContentType(answer->Value("Content-Type")));
  std::string body;
  try {
    body = FImpl->reader->ReadBody(*answer);
  } catch (const EIdSocketError&) {
    // A server or proxy that refuses a request without reading its body may
    // reset the connection after its answer: the error status still stands.
    if (answered) throw;
  }
  if (!KeepConnection || !ServerKeepsOpen(*answer)) Disconnect();
  if (answered) return body;
  throw EIdHTTPProtocolException(answer->code, answer->statusLine, std::move(body), answer->headers);
}

}  // namespace kld
