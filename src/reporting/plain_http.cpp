#include "reporting/plain_http.h"

#include "platform/net_errors.h"
#include "reporting/http_answer.h"

namespace kld {

namespace {

constexpr size_t kReceiveSize = 16384;

TPlainAnswer Exchange(const TUrlParts& url, const std::string& request,
                      const TExchangeLimits& limits, std::stop_token stop) {
  TSlicedConnection connection = TSlicedConnection::Open(url.host, url.port, limits, stop);
  connection.SendAll(request);
  THttpAnswer answer;
  char buffer[kReceiveSize];
  for (;;) {
    const size_t received = connection.Receive(buffer, sizeof buffer);
    if (received == 0 ? answer.Closed() : answer.Add(buffer, received)) break;
    if (received == 0) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
  }
  return {answer.Head(), answer.Body()};
}

}  // namespace

TUrlParts PlainHttpUrl(const std::string& url) {
  TUrlParts parts = ParseUrl(url);
  if (parts.IsHttps()) throw EIdUnknownProtocol("Protocol not supported: " + url);
  return parts;
}

std::optional<TPlainAnswer> ExchangePlainHttp(const TUrlParts& url, const std::string& request,
                                              const TExchangeLimits& limits,
                                              std::stop_token stop) {
  // Each of these means that no whole answer arrived.
  try {
    return Exchange(url, request, limits, std::move(stop));
  } catch (const EIdSocketError&) {
  } catch (const EIdConnectTimeout&) {
  } catch (const EIdReadTimeout&) {
  } catch (const EIdConnClosedGracefully&) {
  } catch (const EExchangeStopped&) {
  }
  return std::nullopt;
}

}  // namespace kld
