// Set-Cookie and Set-Cookie2 header values from a server, one per input
// line, stored for one host and sent back.

#include <cstdint>

#include "base/text_utils.h"
#include "fuzz_input.h"
#include "transport/cookie_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kld::TCookieStore store;
  // A fixed "now" (2026-12-08) keeps the expiry decisions reproducible.
  constexpr int64_t kNow = 1796700000;
  for (const std::string& value : kld::SplitLines(kld::fuzz::Text(data, size)))
    store.Store("Server.Test", value, kNow);
  store.CookieHeaderFor("server.test");
  kld::fuzz::Require(store.CookieHeaderFor("other.test").empty(),
                     "cookies go only to the host that set them");
  return 0;
}
