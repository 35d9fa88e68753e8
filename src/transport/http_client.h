#pragma once
// The HTTP(S) client that posts upload forms: one request per connection,
// sent as HTTP/1.0, with basic authorization, an optional proxy (absolute
// targets for plain HTTP, a CONNECT tunnel for HTTPS), cookies kept per host,
// and answers read by Content-Length, chunked coding or until close.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/exceptions.h"
#include "transport/upload_form.h"

namespace kld {

// An error status of the server (or of the proxy's tunnel): the status code,
// the status line as message and the answer body as error text.
class EIdHTTPProtocolException : public Exception {
 public:
  EIdHTTPProtocolException(int code, const std::string& statusLine, std::string body)
      : Exception(statusLine), FErrorCode(code), FErrorMessage(std::move(body)) {}
  const char* ClassName() const noexcept override { return "EIdHTTPProtocolException"; }
  int ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

 private:
  int FErrorCode;
  std::string FErrorMessage;
};

// Connection-level failures.
KLD_DECLARE_EXCEPTION(EIdSocketError, Exception);            // connect/send/receive failed, name not resolved
KLD_DECLARE_EXCEPTION(EIdConnClosedGracefully, Exception);   // peer closed before the answer was complete
KLD_DECLARE_EXCEPTION(EIdReadTimeout, Exception);            // no data within the read time limit
KLD_DECLARE_EXCEPTION(EIdConnectTimeout, Exception);         // connect did not finish within its limit
KLD_DECLARE_EXCEPTION(EIdTLSError, Exception);               // handshake or certificate verification failed

// Cookies received from servers, kept per host and sent back to that host.
class TCookieStore {
 public:
  // Parses one Set-Cookie/Set-Cookie2 header value and stores name=value for host.
  void Store(const std::string& host, const std::string& setCookieValue);
  // "name=value; name2=value2" for the host, "" when none.
  std::string CookieHeaderFor(const std::string& host) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> FCookies;  // host -> name -> value
};

// TLS settings of a connector; a connector without one speaks plain HTTP.
class TTlsHandler {
 public:
  bool VerifyPeer = true;   // verify chain and host name against the system store
  std::string CAFile;       // extra PEM certificates to trust
};

class THttpConnector {
 public:
  THttpConnector();
  ~THttpConnector();

  // Account (always sent as Basic authorization when BasicAuthentication).
  std::string Username, Password;
  bool BasicAuthentication = true;
  // Proxy; empty host means none.
  std::string ProxyHost, ProxyUsername, ProxyPassword;
  int32_t ProxyPort = 0;
  bool ProxyBasicAuthentication = false;
  std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  std::string ProtocolVersion = "1.1";  // kept for callers; posts go out as HTTP/1.0
  TCookieStore* Cookies = nullptr;       // not owned
  int ConnectTimeoutMs = 30000;
  int ReadTimeoutMs = 90000;

  // The TLS handler (not owned); required for "https" URLs.
  void SetIOHandler(TTlsHandler* handler) { FIOHandler = handler; }
  TTlsHandler* IOHandler() const { return FIOHandler; }

  // Trace hooks: status texts ("Resolving hostname x.", "Connecting to ip.",
  // "Connected.", "Disconnecting.", "Disconnected.", "Chunk Started") and the
  // running byte totals of the current send (write=true) or receive.
  std::function<void(const std::string&)> OnStatus;
  std::function<void(bool write, int64_t total)> OnWork;

  // Posts the form and returns the answer body. Raises
  // EIdHTTPProtocolException for error statuses and the connection errors
  // above; a 401 with a non-blank password and a non-empty user name returns
  // the 401 body instead.
  std::string PostForm(const std::string& url, TUploadForm& form);

  // Bytes received from the server and not yet consumed as part of an
  // answer (useful after a failure).
  const std::string& PendingBytes() const;
  bool Connected() const;
  void Disconnect();

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  TTlsHandler* FIOHandler = nullptr;
};

}  // namespace kld
