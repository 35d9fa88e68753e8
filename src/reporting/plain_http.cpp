/*
 * Runs one exchange in three steps: PlainHttpUrl vets the URL, the anonymous Exchange opens a
 * sliced connection, sends the request and hands that connection to ReadPlainAnswer as its byte
 * source, and ExchangePlainHttp turns the listed network, time-out and stop exceptions into
 * nullopt while any other exception still propagates.
 */
#include "reporting/plain_http.h"

#include "platform/net_errors.h"

namespace kld {

namespace {

TPlainAnswer Exchange(const TUrlParts& url, const std::string& request,
                      const TExchangeLimits& limits, std::stop_token stop) {
  TSlicedConnection connection = TSlicedConnection::Open(url.host, url.port, limits, stop);
  connection.SendAll(request);
  // The same waitLimitMs that bounds connecting and sending also bounds each wait for answer data.
  return ReadPlainAnswer(connection, limits.waitLimitMs);
}

}  // namespace

TPlainAnswer ReadPlainAnswer(THttpByteSource& source, int timeoutMs) {
  TResponseReader reader(source, timeoutMs);
  TPlainAnswer answer{reader.ReadFinalHead(), {}};
  answer.Body = reader.ReadBody(answer.Head);
  return answer;
}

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
  } catch (const EConnectionStopped&) {
  }
  return std::nullopt;
}

}  // namespace kld
