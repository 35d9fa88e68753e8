/*
 * Tests how TCookieStore keeps cookies and builds the request header from them. Store takes one
 * Set-Cookie value, StoreList takes a comma-separated Set-Cookie2 list, and CookieHeaderFor builds
 * the Cookie header for a parsed request URL. Each test fills a fresh store and passes the same
 * fixed time to every Store call. The expectations pin down host matching, header order,
 * replacement and deletion, Secure, and Path scoping.
 */
#include "transport/cookie_store.h"

#include <gtest/gtest.h>

namespace kld {
namespace {

// Every Store call receives this as the current time, so whether an Expires or Max-Age value lies
// in the past never depends on when the tests run.
constexpr int64_t kNow = 1796736617;  // 2026-12-08 (UTC)

// Lets each case name its URL as a plain string; store and lookup both go through the same
// ParseUrl.
TUrlParts Url(const std::string& url) { return ParseUrl(url); }

// The host matches without regard to case, so Server.Example and SERVER.EXAMPLE both reach cookies
// set for server.example. Cookies without Secure set over https are also sent over http. Spaces
// around name and value are trimmed (" lang = en " gives "lang=en"). Attributes such as Path and
// HttpOnly never appear in the header. A host with no cookies gives an empty string.
TEST(CookieStoreTest, KeepsNameValuePerHostInArrivalOrder) {
  TCookieStore store;
  store.Store(Url("https://server.example/app/x"), "sid=abc; Path=/; HttpOnly", kNow);
  store.Store(Url("https://Server.Example/y"), " lang = en ", kNow);
  store.Store(Url("http://other.example/"), "sid=zzz", kNow);
  EXPECT_EQ(store.CookieHeaderFor(Url("https://server.example/z")), "sid=abc; lang=en");
  EXPECT_EQ(store.CookieHeaderFor(Url("http://SERVER.EXAMPLE/z")), "sid=abc; lang=en");
  EXPECT_EQ(store.CookieHeaderFor(Url("http://other.example/z")), "sid=zzz");
  EXPECT_EQ(store.CookieHeaderFor(Url("http://third.example/z")), "");
}

// Each case starts from sid=abc then lang=en and stores one more value. A replacement keeps sid in
// first place. Max-Age of 0 or below, or a past Expires, deletes the cookie; the two-digit year 99
// counts as past, and a trailing "+01:00" still deletes. An Expires value that cannot be read
// leaves the cookie stored. Values with no "=" or no name are dropped. A different Path makes a
// separate cookie, so its Max-Age=0 leaves sid alone.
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
      {"sid=x; Path=/other; Max-Age=0", "sid=abc; lang=en"},  // another path: another cookie
  };
  // A fresh store per case keeps the cases apart, and streaming c.second names the failing case in
  // the test output.
  for (const auto& c : cases) {
    TCookieStore store;
    store.Store(Url("http://h/"), "sid=abc", kNow);
    store.Store(Url("http://h/"), "lang=en", kNow);
    store.Store(Url("http://h/"), c.second, kNow);
    EXPECT_EQ(store.CookieHeaderFor(Url("http://h/")), c.header) << c.second;
  }
}

// Secure is recognised in any letter case. Secure cookies are left out of every http request, even
// one to port 443, so the scheme decides and not the port. Within the header, cookies follow their
// arrival order.
TEST(CookieStoreTest, SecureCookiesGoOnlyOverHttps) {
  TCookieStore store;
  store.Store(Url("https://h/"), "tok=1; Secure", kNow);
  store.Store(Url("https://h/"), "sid=2; path=/; SECURE; HttpOnly", kNow);
  store.Store(Url("http://h/"), "lang=en", kNow);
  EXPECT_EQ(store.CookieHeaderFor(Url("https://h/svc.php/core")), "tok=1; sid=2; lang=en");
  EXPECT_EQ(store.CookieHeaderFor(Url("http://h/svc.php/core")), "lang=en");
  EXPECT_EQ(store.CookieHeaderFor(Url("http://h:443/svc.php/core")), "lang=en");
}

// Without a Path, the cookie's path is the setting request's path up to its last "/": for example,
// /app/svc.php/upload/audio gives /app/svc.php/upload. A query is ignored, and a URL with no path
// gives "/". A Path not starting with "/" counts as absent. A path matches itself and anything
// below it at a "/" boundary, so /app matches /app/svc.php/core but not /application.
// Path=/kld%20app is sent to a URL spelling that path with a literal space.
TEST(CookieStoreTest, PathDecidesWhichRequestsGetACookie) {
  const struct {
    std::string from, setCookie, request;
    bool sent;
  } cases[] = {
      // Without a Path: the setting request's path up to its last "/".
      {"http://h/app/svc.php/upload/audio", "c=1", "http://h/app/svc.php/upload/audio", true},
      {"http://h/app/svc.php/upload/audio", "c=1", "http://h/app/svc.php/upload", true},
      {"http://h/app/svc.php/upload/audio", "c=1", "http://h/app/svc.php/upload/x?q=1", true},
      {"http://h/app/svc.php/upload/audio", "c=1", "http://h/app/svc.php/uploads", false},
      {"http://h/app/svc.php/upload/audio", "c=1", "http://h/app/heartbeat.php", false},
      {"http://h/app/heartbeat.php?x=/a/b", "c=1", "http://h/app/svc.php/core", true},
      {"http://h/heartbeat.php", "c=1", "http://h/svc.php/core", true},
      {"http://h", "c=1", "http://h/any/where", true},
      {"http://h/app/x", "c=1; Path=relative", "http://h/other", false},
      {"http://h/app/x", "c=1; Path=relative", "http://h/app/y", true},
      // With a Path: that path and below it.
      {"http://h/x", "c=1; Path=/app", "http://h/app", true},
      {"http://h/x", "c=1; Path=/app", "http://h/app/svc.php/core", true},
      {"http://h/x", "c=1; Path=/app", "http://h/application", false},
      {"http://h/x", "c=1; Path=/app", "http://h/", false},
      {"http://h/x", "c=1; Path=/app/", "http://h/app/heartbeat.php", true},
      {"http://h/x", "c=1; Path=/app/", "http://h/app", false},
      {"http://h/x", "c=1; Path=/", "http://h/app/heartbeat.php", true},
      {"http://h/x", "c=1; Path=/kld%20app", "http://h/kld app/heartbeat.php", true},
  };
  // Every case uses its own store holding only c=1, so the header is either "c=1" or empty.
  for (const auto& c : cases) {
    TCookieStore store;
    store.Store(Url(c.from), c.setCookie, kNow);
    EXPECT_EQ(store.CookieHeaderFor(Url(c.request)), c.sent ? "c=1" : "") << c.from << " " << c.setCookie << " "
                                                                          << c.request;
  }
}

// The name sid under / and under /app makes two cookies. The header puts the longer path first and
// then follows arrival order, so sid=app leads even though lang=en arrived before it. Max-Age=0
// with Path=/app deletes only the /app cookie.
TEST(CookieStoreTest, OneNameUnderTwoPathsIsTwoCookiesTheLongerPathFirst) {
  TCookieStore store;
  store.Store(Url("http://h/"), "sid=root; Path=/", kNow);
  store.Store(Url("http://h/"), "lang=en", kNow);
  store.Store(Url("http://h/"), "sid=app; Path=/app", kNow);
  EXPECT_EQ(store.CookieHeaderFor(Url("http://h/app/heartbeat.php")), "sid=app; sid=root; lang=en");
  EXPECT_EQ(store.CookieHeaderFor(Url("http://h/heartbeat.php")), "sid=root; lang=en");
  store.Store(Url("http://h/"), "sid=gone; Path=/app; Max-Age=0", kNow);
  EXPECT_EQ(store.CookieHeaderFor(Url("http://h/app/heartbeat.php")), "sid=root; lang=en");
}

// The list is split at commas outside double quotes, and empty items between commas are skipped.
// b="x, y" stays one cookie with its quotes, and the commas inside Port="80,443" split nothing.
// Quotes around attribute values are removed, so Path="/app" scopes b and Max-Age="0" deletes d.
// The https request gets b first (longer path) and then a, c, e in arrival order. The http request
// loses c (Secure) and b (path). The second list replaces a and deletes e.
TEST(CookieStoreTest, ASetCookie2ListIsSplitIntoItsCookies) {
  TCookieStore store;
  store.StoreList(Url("https://h/app/svc.php/core"),
                  "a=1; Version=\"1\"; Path=\"/\", b=\"x, y\"; Version=\"1\"; Path=\"/app\","
                  " c=3; Secure; Path=\"/\" , ,d=4; Max-Age=\"0\", e=5; Port=\"80,443\"; Path=\"/\"",
                  kNow);
  EXPECT_EQ(store.CookieHeaderFor(Url("https://h/app/heartbeat.php")), "b=\"x, y\"; a=1; c=3; e=5");
  EXPECT_EQ(store.CookieHeaderFor(Url("http://h/heartbeat.php")), "a=1; e=5");
  store.StoreList(Url("https://h/"), "a=2; Path=\"/\", e=; Max-Age=0; Path=\"/\"", kNow);
  EXPECT_EQ(store.CookieHeaderFor(Url("http://h/heartbeat.php")), "a=2");
}

// Store never splits its value at commas. The comma in the Expires date and the ", lang=en" after
// it create no cookie named lang, and list keeps "a,b" as its value.
TEST(CookieStoreTest, ASetCookieValueIsOneCookieWhateverItsCommas) {
  TCookieStore store;
  store.Store(Url("http://h/"), "sid=1; Expires=Fri, 31 Dec 2100 23:59:59 GMT, lang=en", kNow);
  store.Store(Url("http://h/"), "list=a,b", kNow);
  EXPECT_EQ(store.CookieHeaderFor(Url("http://h/")), "sid=1; list=a,b");
}

}  // namespace
}  // namespace kld
