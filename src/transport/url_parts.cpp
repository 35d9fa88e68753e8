/*
 * Splits an http or https URL into the pieces a request needs. ParseUrl rejects control
 * characters, cuts off the fragment and checks the scheme. It then takes the authority between
 * "://" and the first "/" or "?", and drops any user information up to the last "@". SplitHostPort
 * fills host and port from what remains. The rest is percent-encoded into target and written back
 * into absolute. HostHeader and Authority put back the brackets of an IPv6 host through
 * BracketedHost.
 */
#include "transport/url_parts.h"

#include <algorithm>
#include <cctype>

#include "base/text_utils.h"

namespace kld {

namespace {

std::string BracketedHost(const std::string& host) {
  // Only a host that came from "[v6]" can hold ':', so it gets its brackets back: "::1" gives
  // "[::1]".
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Blanks and bytes above 0x7E cannot stand in a request line: they go
// percent-encoded. Every other byte stays as written, "%" included, so a
// path that is encoded already is sent as it is.
std::string EncodedTarget(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte > 0x7E) {
      encoded += '%';
      // High nibble first, then low: byte 0xE9 gives "%E9" and a blank gives "%20".
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port" (user information
// already removed).
void SplitHostPort(const std::string& hostPort, const std::string& url, TUrlParts& parts) {
  std::string rest;
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string::npos) throw EIdUnknownProtocol("Invalid URL: " + url);
    parts.host = hostPort.substr(1, close - 1);
    rest = hostPort.substr(close + 1);
  } else {
    const size_t colon = hostPort.find(':');
    parts.host = hostPort.substr(0, colon);
    // rest keeps the colon, so both shapes go through the same ':' check below.
    if (colon != std::string::npos) rest = hostPort.substr(colon);
  }
  if (!rest.empty()) {
    // After "]" only ":port" may follow, so "[::1]x" is refused.
    if (rest.front() != ':') throw EIdUnknownProtocol("Invalid URL: " + url);
    parts.portText = rest.substr(1);
  }
  if (parts.host.empty()) throw EIdUnknownProtocol("Invalid URL: " + url);
  // With no port written, the scheme default set by ParseUrl stays.
  if (parts.portText.empty()) return;
  // The five-digit limit keeps std::stoi within int range, so it cannot throw out_of_range.
  // "65536" has five digits and is refused by the value test instead.
  if (!AllDigits(parts.portText) || parts.portText.size() > 5 || std::stoi(parts.portText) > 65535) {
    throw EIdUnknownProtocol("Invalid port in URL: " + url);
  }
  parts.port = std::stoi(parts.portText);
}

}  // namespace

std::string TUrlParts::HostHeader() const {
  // Only port 80 is left out, whatever the scheme: an https URL on 443 gives "host:443".
  return port == 80 ? BracketedHost(host) : Authority();
}

std::string TUrlParts::Authority() const { return BracketedHost(host) + ":" + std::to_string(port); }

// substr(0, 6) of a shorter URL just returns the whole URL, so the comparison fails without
// throwing.
bool IsHttpsUrl(const std::string& url) { return SameText(url.substr(0, 6), "https:"); }

bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

TUrlParts ParseUrl(const std::string& url) {
  if (HasControlCharacter(url)) throw EIdUnknownProtocol("Invalid URL: it holds a control character");
  TUrlParts parts;
  // The fragment is cut first, so a "#" ends the URL even inside the path or query.
  parts.absolute = url.substr(0, url.find('#'));
  const size_t schemeEnd = parts.absolute.find("://");
  if (schemeEnd == std::string::npos) throw EIdUnknownProtocol("Unknown Protocol: " + url);
  parts.scheme = LowerCaseAscii(parts.absolute.substr(0, schemeEnd));
  if (parts.scheme != "http" && parts.scheme != "https") {
    throw EIdUnknownProtocol("Unknown Protocol: " + url);
  }
  // Set before SplitHostPort, which overwrites it only when a port is written.
  parts.port = parts.IsHttps() ? 443 : 80;
  const size_t authorityStart = schemeEnd + 3;
  // When the URL has neither "/" nor "?", npos makes substr take the rest as the authority.
  const size_t targetStart = parts.absolute.find_first_of("/?", authorityStart);
  std::string authority = parts.absolute.substr(authorityStart, targetStart - authorityStart);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  SplitHostPort(authority, url, parts);
  if (targetStart == std::string::npos) {
    parts.target = "/";
    return parts;
  }
  const std::string target = EncodedTarget(parts.absolute.substr(targetStart));
  parts.absolute = parts.absolute.substr(0, targetStart) + target;
  parts.target = target.front() == '?' ? "/" + target : target;
  return parts;
}

}  // namespace kld
