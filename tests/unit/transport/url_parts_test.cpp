/*
 * Checks that ParseUrl splits http and https URLs into host, request target, absolute form, Host
 * header and tunnel authority. It also checks that ParseUrl refuses malformed URLs and control
 * characters, and that IsHttpsUrl tests only the scheme.
 */
#include "transport/url_parts.h"

#include <gtest/gtest.h>

namespace kld {
namespace {

// The fragment is dropped everywhere and an empty path becomes "/". User info stays only in the
// absolute form, and IPv6 hosts lose their brackets in host but keep them in the header and
// authority.
TEST(UrlPartsTest, HostHeaderTargetAndTunnelEnd) {
  const struct {
    std::string url, host, target, absolute, hostHeader, authority;
    bool https;
  } cases[] = {
      {"http://SERVER/app/heartbeat.php", "SERVER", "/app/heartbeat.php", "http://SERVER/app/heartbeat.php",
       "SERVER", "SERVER:80", false},
      {"http://SERVER:8080/app", "SERVER", "/app", "http://SERVER:8080/app", "SERVER:8080", "SERVER:8080", false},
      {"http://SERVER:80/app", "SERVER", "/app", "http://SERVER:80/app", "SERVER", "SERVER:80", false},
      {"https://SERVER/app/svc.php/upload/audio", "SERVER", "/app/svc.php/upload/audio",
       "https://SERVER/app/svc.php/upload/audio", "SERVER:443", "SERVER:443", true},
      {"HTTPS://SERVER:8443", "SERVER", "/", "HTTPS://SERVER:8443", "SERVER:8443", "SERVER:8443", true},
      {"http://SERVER?x=1#top", "SERVER", "/?x=1", "http://SERVER?x=1", "SERVER", "SERVER:80", false},
      {"http://user:pw@SERVER/a", "SERVER", "/a", "http://user:pw@SERVER/a", "SERVER", "SERVER:80", false},
      {"http://[::1]:8080/a", "::1", "/a", "http://[::1]:8080/a", "[::1]:8080", "[::1]:8080", false},
      // Blanks and bytes above 0x7E in path and query go percent-encoded;
      // "%" and the other printable bytes stay.
      {"http://SERVER/kld app/\xC3\xA9t\xE9/a?q=x y&r=%41#a b", "SERVER", "/kld%20app/%C3%A9t%E9/a?q=x%20y&r=%41",
       "http://SERVER/kld%20app/%C3%A9t%E9/a?q=x%20y&r=%41", "SERVER", "SERVER:80", false},
      {"http://SERVER? x", "SERVER", "/?%20x", "http://SERVER?%20x", "SERVER", "SERVER:80", false},
      {"http://SERVER/\"<{|}>\\^`~", "SERVER", "/\"<{|}>\\^`~", "http://SERVER/\"<{|}>\\^`~", "SERVER",
       "SERVER:80", false},
  };
  for (const auto& c : cases) {
    const TUrlParts parts = ParseUrl(c.url);
    EXPECT_EQ(parts.host, c.host) << c.url;
    EXPECT_EQ(parts.target, c.target) << c.url;
    EXPECT_EQ(parts.absolute, c.absolute) << c.url;
    // The Host header leaves out ":80" for http but keeps ":443" for https, while Authority always
    // names the port, 80 when none is given.
    EXPECT_EQ(parts.HostHeader(), c.hostHeader) << c.url;
    EXPECT_EQ(parts.Authority(), c.authority) << c.url;
    EXPECT_EQ(parts.IsHttps(), c.https) << c.url;
  }
}

TEST(UrlPartsTest, RefusesWhatIsNoHttpUrl) {
  // Refused: empty text, no scheme, another scheme, an empty host, a port above 65535, a port with
  // a letter and an unclosed IPv6 bracket.
  const std::string urls[] = {"", "SERVER/app", "ftp://SERVER/", "http:///path", "http://SERVER:99999/",
                              "http://SERVER:8o/", "http://[::1/"};
  for (const std::string& url : urls) {
    EXPECT_THROW(ParseUrl(url), EIdUnknownProtocol) << url;
  }
}

TEST(UrlPartsTest, RefusesControlCharacters) {
  // Control bytes are refused in the path, in the host and even in the fragment that parsing would
  // otherwise drop; DEL (0x7F) counts as one too.
  for (const char c : {'\r', '\n', '\t', '\0', '\x01', '\x1F', '\x7F'}) {
    for (const std::string& url : {"http://SERVER/a" + std::string(1, c) + "b", "http://SERV" + std::string(1, c) + "ER/",
                                   "http://SERVER/a#" + std::string(1, c)}) {
      EXPECT_TRUE(HasControlCharacter(url)) << static_cast<int>(c);
      EXPECT_THROW(ParseUrl(url), EIdUnknownProtocol) << static_cast<int>(c);
    }
  }
  // A blank, "~" and bytes from 0x80 up are no control characters; parsing percent-encodes the
  // blank and the high bytes and keeps "~".
  EXPECT_FALSE(HasControlCharacter("http://SERVER/ \x80\xFF~"));
}

TEST(UrlPartsTest, HttpsSchemeInAnyLetterCase) {
  const struct {
    std::string url;
    bool https;
  } cases[] = {{"https://SERVER/", true}, {"HTTPS://SERVER", true}, {"hTtPs:", true},
               {"http://SERVER/", false}, {"HTTP://https/", false}, {"httpsx://SERVER/", false},
               {"https", false},          {"", false},               {" https://SERVER/", false}};
  // Only the scheme counts, in any letter case, and it must be followed by a colon: "https" alone,
  // "httpsx" and a leading blank are refused, and "https" as a host does not make an https URL.
  for (const auto& c : cases) EXPECT_EQ(IsHttpsUrl(c.url), c.https) << c.url;
}

}  // namespace
}  // namespace kld
