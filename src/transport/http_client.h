#pragma once
// The HTTP client that posts upload forms: one request per connection,
// sent as HTTP/1.0, with basic authorization, an optional proxy (absolute
// targets for plain HTTP, a CONNECT tunnel for HTTPS), cookies kept per host,
// and answers read by Content-Length, chunked coding or until close.

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "base/exceptions.h"
#include "platform/net_errors.h"
#include "transport/cookie_store.h"
#include "transport/http_request_writer.h"
#include "transport/http_route.h"
#include "transport/upload_form.h"

namespace kld {

// An error status of the server (or of the proxy's tunnel): the status code,
// the status line as message, the answer body as error text, and the
// answer's header lines.
class EIdHTTPProtocolException : public Exception {
 public:
  EIdHTTPProtocolException(int code, const std::string& statusLine, std::string body, THeaderList headers = {})
      : Exception(statusLine), FErrorCode(code), FErrorMessage(std::move(body)), FHeaders(std::move(headers)) {}
  // The proxy's refusal to open a CONNECT tunnel: the answer is the proxy's,
  // the server was never reached.
  static EIdHTTPProtocolException TunnelRefused(int code, const std::string& statusLine, std::string body,
                                                THeaderList headers) {
    EIdHTTPProtocolException error(code, statusLine, std::move(body), std::move(headers));
    error.FTunnelRefused = true;
    return error;
  }
  const char* ClassName() const noexcept override { return "EIdHTTPProtocolException"; }
  int ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  const THeaderList& Headers() const { return FHeaders; }
  bool IsTunnelRefusal() const { return FTunnelRefused; }

 private:
  int FErrorCode;
  std::string FErrorMessage;
  THeaderList FHeaders;
  bool FTunnelRefused = false;
};

// TLS settings of a connector; a connector without one cannot reach "https"
// URLs.
class TTlsHandler {
 public:
  bool VerifyPeer = true;   // verify chain and host name against the system store
  std::string CAFile;       // extra PEM certificates to trust, "" for none
};

class THttpConnector {
 public:
  THttpConnector();
  ~THttpConnector();
  THttpConnector(const THttpConnector&) = delete;
  THttpConnector& operator=(const THttpConnector&) = delete;

  // Account (always sent as Basic authorization when BasicAuthentication).
  std::string Username, Password;
  bool BasicAuthentication = true;
  // Proxy; empty host means none.
  std::string ProxyHost, ProxyUsername, ProxyPassword;
  int32_t ProxyPort = 0;
  bool ProxyBasicAuthentication = false;
  std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  TCookieStore* Cookies = nullptr;       // not owned
  // Limits of the wait for a connection and of every wait for data; the
  // service keeps these defaults, tests shorten them.
  int ConnectTimeoutMs = kConnectTimeoutMs;
  int ReadTimeoutMs = kReadTimeoutMs;
  // Once requested (from any thread), a post under way ends within
  // platform::kStopCheckMs, and later posts at once, with
  // EConnectionStopped. The default token never stops.
  std::stop_token Stop;

  // The TLS handler, owned by the connector. Required for "https" URLs.
  void SetIOHandler(std::unique_ptr<TTlsHandler> handler);
  TTlsHandler* IOHandler() const { return FIOHandler.get(); }

  // Trace hooks: status texts ("Resolving hostname x.", "Connecting to ip.",
  // "Connected.", "Disconnecting.", "Disconnected.", "Chunk Started") and the
  // running byte totals of the current body sent (write=true) or received.
  std::function<void(const std::string&)> OnStatus;
  std::function<void(bool write, int64_t total)> OnWork;

  // Posts the form over a new connection and returns the answer body; the
  // connection is closed when the call returns, also on failure. Raises
  // EIdHTTPProtocolException for error statuses (any answer with a Location
  // header, 3xx, 4xx, 5xx, a refused proxy tunnel), EIdUnknownProtocol for a
  // URL that is not http(s), the connection errors of platform/net_errors.h,
  // and EConnectionStopped on Stop. A 401 is an error status like any other,
  // whatever account was sent, and the request is not repeated.
  std::string PostForm(const std::string& url, TUploadForm& form);

  // After EIdConnClosedGracefully: the bytes of the answer that had arrived
  // (the unfinished header, or the body received so far). Empty otherwise.
  const std::string& PendingBytes() const;
  bool Connected() const;
  void Disconnect();

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::unique_ptr<TTlsHandler> FIOHandler;
};

}  // namespace kld
