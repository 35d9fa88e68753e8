#include "transport/cookie_store.h"

#include <gtest/gtest.h>

namespace kld {
namespace {

constexpr int64_t kNow = 1796736617;  // 2026-12-08 (UTC)

TEST(CookieStoreTest, KeepsNameValuePerHostInArrivalOrder) {
  TCookieStore store;
  store.Store("server.example", "sid=abc; Path=/app; HttpOnly; Secure", kNow);
  store.Store("Server.Example", " lang = en ", kNow);
  store.Store("other.example", "sid=zzz", kNow);
  EXPECT_EQ(store.CookieHeaderFor("server.example"), "sid=abc; lang=en");
  EXPECT_EQ(store.CookieHeaderFor("SERVER.EXAMPLE"), "sid=abc; lang=en");
  EXPECT_EQ(store.CookieHeaderFor("other.example"), "sid=zzz");
  EXPECT_EQ(store.CookieHeaderFor("third.example"), "");
}

TEST(CookieStoreTest, LaterCookieReplacesOrRemovesTheEarlierOne) {
  const struct {
    std::string second, header;
  } cases[] = {
      {"sid=new", "sid=new; lang=en"},
      {"SID=other", "sid=abc; lang=en; SID=other"},  // cookie names keep their case
      {"sid=; Max-Age=0", "lang=en"},
      {"sid=gone; max-age=-1", "lang=en"},
      {"sid=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "lang=en"},
      {"sid=x; expires=Wednesday, 09-Nov-99 23:12:40 GMT", "lang=en"},
      {"sid=later; Expires=Fri, 31 Dec 2100 23:59:59 GMT", "sid=later; lang=en"},
      {"sid=later; Max-Age=3600", "sid=later; lang=en"},
      {"sid=odd; Expires=soon", "sid=odd; lang=en"},
      // A date outside the calendar or the clock is no date: the cookie stays.
      {"sid=kept; Expires=Thu, 01 Jan 1970 99:00:00 GMT", "sid=kept; lang=en"},
      {"sid=kept; Expires=Thu, 32 Jan 1970 00:00:00 GMT", "sid=kept; lang=en"},
      {"sid=kept; Expires=Thu, 01 Jan 1970 00:60:00 GMT", "sid=kept; lang=en"},
      {"sid=kept; Expires=Thu, 01-Jun-2021 9999910:18:14 GMT", "sid=kept; lang=en"},
      {"sid=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT+01:00", "lang=en"},
      {"no equals sign", "sid=abc; lang=en"},
      {"=nameless", "sid=abc; lang=en"},
  };
  for (const auto& c : cases) {
    TCookieStore store;
    store.Store("h", "sid=abc", kNow);
    store.Store("h", "lang=en", kNow);
    store.Store("h", c.second, kNow);
    EXPECT_EQ(store.CookieHeaderFor("h"), c.header) << c.second;
  }
}

}  // namespace
}  // namespace kld
