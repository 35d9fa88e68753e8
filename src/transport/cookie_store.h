#pragma once
// Cookies received from servers, kept per host and sent back to that host.
// One store is shared by every connector of the connection module; the
// connectors never run at the same time, so it takes no locks.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kld {

class TCookieStore {
 public:
  // Parses one Set-Cookie/Set-Cookie2 header value and keeps name=value for
  // host (host names compare without regard to case). A cookie of the same
  // name replaces the older one in place; a cookie that is already expired
  // (Max-Age 0 or less, Expires in the past) removes it. Path, Domain and
  // the other attributes are not kept: the cookie goes to every request to
  // that host.
  void Store(const std::string& host, const std::string& setCookieValue);
  // The same, with the current time given as seconds since 1970 (UTC).
  void Store(const std::string& host, const std::string& setCookieValue, int64_t nowUnixSeconds);
  // "name=value; name2=value2" for the host in the order first received, ""
  // when none.
  std::string CookieHeaderFor(const std::string& host) const;

 private:
  using Cookies = std::vector<std::pair<std::string, std::string>>;  // name, value
  std::vector<std::pair<std::string, Cookies>> FCookies;              // host (lower case)
};

}  // namespace kld
