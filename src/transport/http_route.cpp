/*
 * Opens the connection a request travels over. It connects to the proxy when the route goes
 * through one, otherwise to the server. For https URLs it opens a CONNECT tunnel through the proxy
 * and then starts TLS for the server's host. THttpRoute also picks the request target and the
 * proxy authorization that match that path.
 */
#include "transport/http_route.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/text_utils.h"
#include "platform/socket.h"
#include "transport/http_client.h"
#include "transport/http_request_writer.h"
#include "transport/http_response_reader.h"

namespace kld {

namespace {

using SteadyClock = std::chrono::steady_clock;

void Report(const THttpStatusHook& onStatus, const std::string& text) {
  if (onStatus) onStatus(text);
}

// The addresses of host. A lookup that may be stopped runs on a helper
// thread; without a stop there is no need for one.
std::vector<platform::SocketAddress> Resolve(const std::string& host, int port, const std::stop_token& stop) {
  // An empty result from the stoppable lookup is raised as a stop.
  if (!stop.stop_possible()) return platform::ResolveHost(host, port);
  auto addresses = platform::ResolveHost(host, port, stop);
  if (!addresses) RaiseConnectionStopped();
  return std::move(*addresses);
}

// Tries the resolved addresses in turn within one overall time limit.
std::unique_ptr<THttpConnection> Connect(const std::string& host, int port, int timeoutMs,
                                         const std::stop_token& stop, const THttpStatusHook& onStatus) {
  if (!platform::IsNumericHost(host)) Report(onStatus, "Resolving hostname " + host + ".");
  const auto addresses = Resolve(host, port, stop);
  if (addresses.empty()) throw EIdSocketError("No address found for " + host);
  // One deadline covers every address, so a host with several addresses still waits at most
  // timeoutMs in total; each attempt gets only the time left, clamped at 0.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  for (size_t i = 0;; ++i) {
    Report(onStatus, "Connecting to " + addresses[i].ipText + ".");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    try {
      platform::Socket socket =
          platform::Socket::Connect(addresses[i], static_cast<int>(std::max<int64_t>(left.count(), 0)), stop);
      auto connection = std::make_unique<THttpConnection>(std::move(socket));
      Report(onStatus, "Connected.");
      return connection;
    } catch (const EIdSocketError&) {
      // Only socket errors move on to the next address; the last address's error is the one
      // raised, and any other exception leaves at once.
      if (i + 1 >= addresses.size()) throw;
    }
  }
}

void OpenTunnel(THttpConnection& connection, const TUrlParts& url, const THttpRoute& route,
                std::string* pending) {
  // With proxy authorization off the value is empty, and FormatRequestHead then leaves that header
  // out.
  const THeaderList headers = {
      {"Host", url.Authority()},
      {"User-Agent", route.userAgent},
      {"Proxy-Authorization",
       route.proxyBasicAuthentication ? BasicCredentials(route.proxyUsername, route.proxyPassword) : ""},
  };
  const std::string head = FormatRequestHead("CONNECT " + url.Authority() + " HTTP/1.0", headers);
  connection.Send(head.data(), head.size(), route.readTimeoutMs);
  TResponseReader reader(connection, route.readTimeoutMs);
  try {
    const THttpResponseHead answer = reader.ReadFinalHead();
    // Only 200 opens the tunnel; any other final status is the proxy's own and becomes a
    // TunnelRefused error carrying its body and headers.
    if (answer.code == 200) return;
    std::string body = reader.ReadBody(answer);
    throw EIdHTTPProtocolException::TunnelRefused(answer.code, answer.statusLine, std::move(body),
                                                  answer.headers);
  } catch (const EIdConnClosedGracefully&) {
    // The caller receives the bytes of the proxy's answer that arrived before the close.
    if (pending) *pending = reader.Pending();
    throw;
  }
}

}  // namespace

std::string THttpRoute::RequestTarget(const TUrlParts& url) const {
  // Through a proxy, plain HTTP names the absolute URL; inside a tunnel the proxy only relays
  // bytes, so the server gets the bare target.
  return ViaProxy() && !url.IsHttps() ? url.absolute : url.target;
}

std::string THttpRoute::ProxyAuthorization(const TUrlParts& url) const {
  // For https the proxy credentials went in the CONNECT head, so the request itself carries none.
  if (!ViaProxy() || url.IsHttps() || !proxyBasicAuthentication) return "";
  return BasicCredentials(proxyUsername, proxyPassword);
}

std::string BasicCredentials(const std::string& user, const std::string& password) {
  return "Basic " + Base64Encode(user + ":" + password);
}

std::unique_ptr<THttpConnection> ConnectRoute(const TUrlParts& url, const THttpRoute& route,
                                              const THttpStatusHook& onStatus) {
  return route.ViaProxy()
             ? Connect(route.proxyHost, route.proxyPort, route.connectTimeoutMs, route.stop, onStatus)
             : Connect(url.host, url.port, route.connectTimeoutMs, route.stop, onStatus);
}

void OpenRouteToServer(THttpConnection& connection, const TUrlParts& url, const THttpRoute& route,
                       std::string* tunnelPending) {
  if (!url.IsHttps()) return;
  if (route.ViaProxy()) OpenTunnel(connection, url, route, tunnelPending);
  // TLS starts only after any tunnel is open and is given the URL's host rather than the proxy's.
  connection.StartTls({url.host, route.tlsVerifyPeer, route.tlsCAFile}, route.readTimeoutMs);
}

std::unique_ptr<THttpConnection> OpenHttpConnection(const TUrlParts& url, const THttpRoute& route,
                                                    const THttpStatusHook& onStatus) {
  std::unique_ptr<THttpConnection> connection = ConnectRoute(url, route, onStatus);
  // If this throws, connection is destroyed on the way out and its destructor closes the socket.
  OpenRouteToServer(*connection, url, route);
  return connection;
}

}  // namespace kld
