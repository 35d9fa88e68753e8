#pragma once
// The way to an "http" or "https" URL: straight to the server or through an
// HTTP proxy (plain requests name the whole URL, HTTPS goes through a CONNECT
// tunnel), with TLS started for "https".

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "transport/http_connection.h"
#include "transport/url_parts.h"

namespace kld {

// The limits of every request of the service: the wait for a connection (all
// addresses of a host together), and each wait for data.
inline constexpr int kConnectTimeoutMs = 30000;
inline constexpr int kReadTimeoutMs = 90000;

// Receives the status texts of a connection on its way up.
using THttpStatusHook = std::function<void(const std::string&)>;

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
  int connectTimeoutMs = kConnectTimeoutMs;
  int readTimeoutMs = kReadTimeoutMs;
  // Once requested, the name lookup, the connection, every wait and every
  // send or receive of the connection end with EConnectionStopped, the
  // waits within platform::kStopCheckMs. The default token never stops.
  // Part of the route's identity: a kept connection holds the stop it was
  // made with.
  std::stop_token stop;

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

// The first step of a connection for url: connects to the proxy when route
// has one, else to the server, trying each resolved address within
// connectTimeoutMs in all. onStatus, when set, gets "Resolving hostname " +
// host + "." (names only), "Connecting to " + address + "." and
// "Connected.". Raises the connection errors of platform/net_errors.h, and
// EConnectionStopped on route.stop (a name lookup under way is left to end
// on its own).
std::unique_ptr<THttpConnection> ConnectRoute(const TUrlParts& url, const THttpRoute& route,
                                              const THttpStatusHook& onStatus = {});

// The second step: makes a connection from ConnectRoute ready for requests
// to url. For "https" it asks the proxy, if any, for a tunnel (only 200 opens
// it) and runs the TLS handshake; for "http" there is nothing to do. Raises
// EIdHTTPProtocolException for a tunnel the proxy refused, the TLS and
// connection errors of platform/net_errors.h, and EIdConnClosedGracefully
// when the proxy closes before its answer is complete; tunnelPending, when
// given, then receives the bytes of that answer that had arrived.
void OpenRouteToServer(THttpConnection& connection, const TUrlParts& url, const THttpRoute& route,
                       std::string* tunnelPending = nullptr);

// Both steps: a connection ready for requests to url.
std::unique_ptr<THttpConnection> OpenHttpConnection(const TUrlParts& url, const THttpRoute& route,
                                                    const THttpStatusHook& onStatus = {});

}  // namespace kld
