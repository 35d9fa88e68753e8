// Set-Cookie and Set-Cookie2 header values from a server, one per input
// line, stored for one server and sent back; even lines as Set-Cookie, odd
// ones as a Set-Cookie2 list.

#include <cstdint>

#include "base/text_utils.h"
#include "fuzz_input.h"
#include "transport/cookie_store.h"
#include "transport/url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kld::TCookieStore store;
  // A fixed "now" (2026-12-08) keeps the expiry decisions reproducible.
  constexpr int64_t kNow = 1796700000;
  const kld::TUrlParts server = kld::ParseUrl("https://Server.Test/svc.php/upload/audio");
  bool odd = false;
  for (const std::string& value : kld::SplitLines(kld::fuzz::Text(data, size))) {
    if (odd)
      store.StoreList(server, value, kNow);
    else
      store.Store(server, value, kNow);
    odd = !odd;
  }
  store.CookieHeaderFor(kld::ParseUrl("http://server.test/svc.php/heartbeat.php"));
  store.CookieHeaderFor(server);
  kld::fuzz::Require(store.CookieHeaderFor(kld::ParseUrl("https://other.test/svc.php/upload/audio")).empty(),
                     "cookies go only to the host that set them");
  return 0;
}
