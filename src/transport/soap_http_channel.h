#pragma once
// The HTTP(S) channel of remote service calls: each request is POSTed to the
// target URL over one connection that is kept open and used again by the
// next call while the server keeps it open too. The connection module keeps
// one for the core service; its target is the server's core endpoint.
//
// Requests go out as HTTP/1.1 with the user agent "Duduvezor", the login as
// Basic authorization, the message's own headers (SOAPAction), and the
// cookies the server set on earlier calls. Answers are read with the limits
// of every answer of the service (size: TResponseReader::kMaxBodyBytes;
// every wait: ReadTimeoutMs). Used by one thread at a time.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "coresvc/transport_channel.h"
#include "transport/cookie_store.h"
#include "transport/http_route.h"

namespace kld {

class TSoapHttpChannel : public ITransportChannel {
 public:
  TSoapHttpChannel();
  ~TSoapHttpChannel() override;
  TSoapHttpChannel(const TSoapHttpChannel&) = delete;
  TSoapHttpChannel& operator=(const TSoapHttpChannel&) = delete;

  // Where requests are posted, an "http" or "https" URL.
  std::string TargetURL;
  std::string UserAgent = "Duduvezor";
  // The login; sent as Basic authorization with every request unless both
  // are empty.
  std::string Username, Password;
  // Proxy; an empty host means none.
  std::string ProxyHost, ProxyUsername, ProxyPassword;
  int32_t ProxyPort = 0;
  bool ProxyBasicAuthentication = false;
  // Check the server's certificate chain and name; PEM file of further
  // certificates to trust, "" for none.
  bool TlsVerifyPeer = true;
  std::string TlsCAFile;
  // Keep the connection open between calls.
  bool KeepConnection = true;
  // The same limits as every other request of the service.
  int ConnectTimeoutMs = kConnectTimeoutMs;
  int ReadTimeoutMs = kReadTimeoutMs;
  // Once requested (from any thread), a call under way ends within
  // platform::kStopCheckMs, and later calls at once, with
  // EConnectionStopped; OnFailure is not called for it, as a stop is no
  // failure. The default token never stops.
  std::stop_token Stop;

  // Called when a dispatch fails, with the error, before it is raised to the
  // caller; retry is false on entry, and a handler that sets it sends the
  // request again (on a new connection) instead of raising.
  std::function<void(TSoapHttpChannel& channel, const std::exception& error, bool& retry)> OnFailure;

  // POSTs the request and returns the answer's body: for a status 200 to
  // 299, and for a 500 whose content type is XML (a SOAP fault). Every other
  // status raises EIdHTTPProtocolException (code, status line, body, header
  // lines), as does a proxy refusing the tunnel, also when the connection is
  // reset while its body arrives (the body is then left empty); redirections
  // are not followed. An empty
  // TargetURL raises Exception "No target URL for the core service channel";
  // another URL that is not http(s) EIdUnknownProtocol. Connection, TLS and
  // time-limit failures raise the errors of platform/net_errors.h, an answer
  // above the size limit EIdSocketError. A connection kept from an earlier
  // call that the server gave up meanwhile (the send fails, or it is reset
  // or closed before the answer's head came) is replaced by a new one and
  // the request sent once more; nothing else is repeated, a time limit never.
  // After any failure the connection is closed.
  std::string Dispatch(const TTransportRequest& request) override;

  // True while a connection is kept open.
  bool Connected() const;
  // Closes the kept connection, if any.
  void Disconnect();
  // The cookies the server set, sent back on later calls.
  TCookieStore& Cookies();

 private:
  struct Impl;
  std::string Exchange(const TTransportRequest& request);

  std::unique_ptr<Impl> FImpl;
};

}  // namespace kld
