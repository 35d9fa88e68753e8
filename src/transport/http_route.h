#pragma once
// The way to an "http" or "https" URL: straight to the server or through an
// HTTP proxy (plain requests name the whole URL, HTTPS goes through a CONNECT
// tunnel), with TLS started for "https".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "transport/http_connection.h"
#include "transport/url_parts.h"

namespace kld {

struct THttpRoute {
  std::string proxyHost;  // "" for none
  int32_t proxyPort = 0;
  std::string proxyUsername, proxyPassword;
  bool proxyBasicAuthentication = false;
  // The server's certificate: checked (chain and name) unless tlsVerifyPeer
  // is off; tlsCAFile names further trusted certificates, "" for none.
  bool tlsVerifyPeer = true;
  std::string tlsCAFile;
  std::string userAgent;  // sent with the CONNECT request
  int connectTimeoutMs = 30000;
  int readTimeoutMs = 90000;

  bool ViaProxy() const { return !proxyHost.empty(); }
  // A plain request through a proxy names the whole URL; every other one
  // names path and query.
  std::string RequestTarget(const TUrlParts& url) const;
  // The proxy's credentials when a plain request through the proxy carries
  // them, else "". Inside a TLS tunnel they went with CONNECT and must not
  // reach the server.
  std::string ProxyAuthorization(const TUrlParts& url) const;

  bool operator==(const THttpRoute& other) const = default;
};

// "Basic " + base64 of user + ":" + password.
std::string BasicCredentials(const std::string& user, const std::string& password);

// Opens a connection for url along route: connects (trying each resolved
// address within connectTimeoutMs in all), asks the proxy for a tunnel when
// an "https" URL goes through one (only 200 opens it), and runs the TLS
// handshake for "https". onStatus, when set, gets "Resolving hostname " +
// host + "." (names only), "Connecting to " + address + "." and "Connected.".
// Raises the connection errors of platform/net_errors.h, and
// EIdHTTPProtocolException for a tunnel the proxy refused.
std::unique_ptr<THttpConnection> OpenHttpConnection(const TUrlParts& url, const THttpRoute& route,
                                                    const std::function<void(const std::string&)>& onStatus = {});

}  // namespace kld
