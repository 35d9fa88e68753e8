// An HTTP answer as a server (or anything posing as one) sends it: status
// line, header lines, cookies, and the body by length, chunks or close. The
// first input byte decides how the bytes arrive (see fuzz_source.h).

#include "fuzz_input.h"
#include "fuzz_source.h"
#include "platform/net_errors.h"
#include "transport/cookie_store.h"
#include "transport/url_parts.h"
#include "transport/http_response_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kld::fuzz::StreamSource source(data, size);
  kld::TResponseReader reader(source, 1000);
  kld::TCookieStore cookies;
  try {
    // As the upload connector reads it: interim answers skipped, cookies
    // stored, then the body.
    kld::THttpResponseHead head = reader.ReadHead();
    while (head.code >= 100 && head.code < 200) head = reader.ReadHead();
    kld::fuzz::Require(head.code >= -1 && head.code <= 999, "a status code has three digits");
    const kld::TUrlParts server = kld::ParseUrl("http://server.test/svc.php/upload/audio");
    for (const std::string& value : head.Values("Set-Cookie")) cookies.Store(server, value, 0);
    for (const std::string& value : head.Values("Set-Cookie2")) cookies.StoreList(server, value, 0);
    head.Has("Location");
    const std::string body = reader.ReadBody(head);
    kld::fuzz::Require(body.size() < size, "the body holds only bytes that were sent");
    cookies.CookieHeaderFor(server);
  } catch (const kld::EIdConnClosedGracefully&) {
    kld::fuzz::Require(reader.Pending().size() < size, "pending holds only bytes that were sent");
  } catch (const kld::EIdSocketError&) {
    // Refused as too large or malformed.
  }
  return 0;
}
