#pragma once
// The pieces of an "http" or "https" URL that a request needs.

#include <string>

#include "base/exceptions.h"

namespace kld {

// A URL whose scheme is neither "http" nor "https", or that names no host.
KLD_DECLARE_EXCEPTION(EIdUnknownProtocol, Exception);

struct TUrlParts {
  std::string scheme;     // "http" or "https", lower case
  std::string host;       // without the brackets of an IPv6 address
  int port = 80;          // the given port, else 80 for http and 443 for https
  std::string portText;   // the port as written in the URL, "" when none
  // Path and query, "/" when the URL has no path; blanks and bytes above
  // 0x7E percent-encoded.
  std::string target;
  std::string absolute;   // the whole URL without its fragment, path and query encoded as above

  bool IsHttps() const { return scheme == "https"; }
  // The value of the Host header: host, or host:port when the port is not 80.
  std::string HostHeader() const;
  // host:port as a CONNECT request names the tunnel's end.
  std::string Authority() const;
};

// True when url starts with the scheme "https" in any letter case and its
// ":", before any parsing: what decides whether a connection speaks TLS.
bool IsHttpsUrl(const std::string& url);

// Bytes below 0x20 and 0x7F in a URL: a line break would end the request
// line and start a header of its own.
bool HasControlCharacter(const std::string& url);

// Splits url; raises EIdUnknownProtocol when it is not an http(s) URL with a
// host and a valid port, or holds a control character.
TUrlParts ParseUrl(const std::string& url);

}  // namespace kld
