#pragma once
// Cookies received from servers, kept per host and sent back to that host.
// One store is shared by every connector of the connection module; the
// connectors never run at the same time, so it takes no locks.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transport/url_parts.h"

namespace kld {

class TCookieStore {
 public:
  // Keeps the cookie of one Set-Cookie header value that the answer to url
  // carried, for url's host (host names compare without regard to case):
  // name=value, its path and whether it is secure. The path is the Path
  // attribute when that starts with "/", else the request's path up to (not
  // including) its last "/" ("/" when that is the first one). A cookie of the
  // same name and path replaces the older one in place; one that is already
  // expired (Max-Age 0 or less, Expires in the past) removes it. Domain and
  // the other attributes are not kept: the cookie goes back to its host
  // only. The value is one cookie: the commas of an Expires date split
  // nothing.
  void Store(const TUrlParts& url, const std::string& setCookieValue);
  // The same, with the current time given as seconds since 1970 (UTC).
  void Store(const TUrlParts& url, const std::string& setCookieValue, int64_t nowUnixSeconds);
  // Keeps each cookie of one Set-Cookie2 header value: a list of cookies
  // separated by commas (a comma inside double quotes separates nothing),
  // each stored as Store does. Quoted attribute values (Path="/app") count
  // without their quotes.
  void StoreList(const TUrlParts& url, const std::string& setCookie2Value);
  void StoreList(const TUrlParts& url, const std::string& setCookie2Value, int64_t nowUnixSeconds);
  // "name=value; name2=value2" of the cookies for a request to url: its host,
  // a path that path-matches the request's path (the same path, or one below
  // it), and secure cookies only for "https". Longer paths come first, and
  // cookies of the same path length in the order first received; "" when
  // none.
  std::string CookieHeaderFor(const TUrlParts& url) const;

 private:
  struct Cookie {
    std::string name, value, path;
    bool secure = false;
  };
  // Parses one cookie (with quotes: a Set-Cookie2 one) and keeps it.
  void StoreOne(const TUrlParts& url, const std::string& text, bool quotes, int64_t now);

  using Cookies = std::vector<Cookie>;
  std::vector<std::pair<std::string, Cookies>> FCookies;  // host (lower case)
};

}  // namespace kld
