/*
 * Turns the values of Set-Cookie and Set-Cookie2 headers into a cookie list per host, and builds
 * the Cookie header for later requests to that host. Both Store and StoreList take the time from
 * the system clock or from the caller, then hand each single cookie to StoreOne. StoreOne splits
 * the cookie at ';', reads its attributes, derives its path and secure flag, and then adds,
 * replaces or removes the entry. CookieHeaderFor only reads the list: it filters by host, scheme
 * and path and orders the result by path length.
 */
#include "transport/cookie_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <optional>

#include "base/date_time.h"
#include "base/text_utils.h"

namespace kld {

namespace {

// The trimmed pieces of text between separators. With quotes, a separator
// inside double quotes separates nothing.
std::vector<std::string> SplitAt(const std::string& text, char separator, bool quotes) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  for (const char c : text) {
    // The quote flips before the separator test, and the quote character stays in the piece:
    // a="x,y",b split at ',' gives a="x,y" and b.
    if (quotes && c == '"') quoted = !quoted;
    if (c == separator && !quoted) {
      items.push_back(Trim(item));
      item.clear();
    } else {
      item += c;
    }
  }
  // The last piece is always pushed, so even empty text yields one item; StoreOne relies on
  // items.front() existing.
  items.push_back(Trim(item));
  return items;
}

std::string Unquoted(const std::string& text) {
  // A lone '"' is left as it is, because both ends must be quotes and the text must have at least
  // two characters.
  return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr(1, text.size() - 2) : text;
}

int MonthNumber(const std::string& token) {
  static const std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                    "jul", "aug", "sep", "oct", "nov", "dec"};
  // Only the first three letters count, so "November" and "Nov" both give 11.
  const std::string lower = LowerCaseAscii(token.substr(0, 3));
  for (size_t i = 0; i < names.size(); ++i) {
    if (lower == names[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool IsNumber(const std::string& token) {
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// "HH:MM:SS" with one or two digits each, a time within a day; false for
// anything else.
bool ParseTimeOfDay(const std::string& token, int& hour, int& minute, int& second) {
  int parts[3] = {0, 0, 0};
  size_t part = 0, digits = 0;
  for (const char c : token) {
    if (c == ':') {
      // Rejects an empty part ("1::2") and a fourth part.
      if (digits == 0 || ++part == 3) return false;
      digits = 0;
    } else if (!std::isdigit(static_cast<unsigned char>(c)) || ++digits > 2) {
      return false;
    } else {
      parts[part] = parts[part] * 10 + (c - '0');
    }
  }
  // Exactly three parts are needed, the last one not empty: "9:05:07" gives 9, 5, 7.
  if (part != 2 || digits == 0) return false;
  hour = parts[0];
  minute = parts[1];
  second = parts[2];
  return hour <= 23 && minute <= 59 && second <= 59;
}

// Reads the cookie date formats servers use ("Wdy, DD Mon YYYY HH:MM:SS GMT",
// "Wdy, DD-Mon-YY HH:MM:SS GMT", "Wdy Mon DD HH:MM:SS YYYY") as seconds since
// 1970; nullopt when the text is not such a date, or names a day or a time
// that does not exist.
std::optional<int64_t> ParseCookieDate(const std::string& text) {
  int day = 0, month = 0, hour = 0, minute = 0, second = 0;
  int64_t year = -1;
  bool timeSeen = false, timeValid = true;
  std::string token;
  auto take = [&](const std::string& t) {
    if (t.empty()) return;
    if (t.find(':') != std::string::npos) {
      // Later tokens with a colon are skipped; with no time at all, the date means midnight.
      if (!timeSeen) timeValid = ParseTimeOfDay(t, hour, minute, second);  // the first is the time
      timeSeen = true;
    } else if (MonthNumber(t) != 0 && month == 0) {
      month = MonthNumber(t);
    } else if (IsNumber(t) && t.size() <= 2 && day == 0) {
      day = std::stoi(t);
    } else if (IsNumber(t) && (t.size() == 4 || (t.size() == 2 && day != 0))) {
      year = std::stoi(t);
      // 00 to 69 become 2000 to 2069; 70 to 99 become 1970 to 1999.
      if (t.size() == 2) year += year < 70 ? 2000 : 1900;
    }
  };
  for (const char c : text) {
    // Splitting at '-' as well as spaces lets DD-Mon-YY fall apart like the other forms, and the
    // empty tokens from double spaces are skipped in take.
    if (c == ' ' || c == ',' || c == '-' || c == '\t') {
      take(token);
      token.clear();
    } else {
      token += c;
    }
  }
  take(token);
  if (!timeValid || day < 1 || day > 31 || month == 0 || year < 0) return std::nullopt;
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// The attributes after name=value, as (lower-case name, value) pairs.
using Attributes = std::vector<std::pair<std::string, std::string>>;

Attributes AttributesOf(const std::vector<std::string>& items, bool quotes) {
  Attributes attributes;
  // Item 0 is name=value, so the attributes start at 1.
  for (size_t i = 1; i < items.size(); ++i) {
    const size_t eq = items[i].find('=');
    const std::string value = eq == std::string::npos ? "" : Trim(items[i].substr(eq + 1));
    // Without '=', substr(0, npos) takes the whole item as the name: "Secure" gives ("secure",
    // "").
    attributes.emplace_back(LowerCaseAscii(Trim(items[i].substr(0, eq))), quotes ? Unquoted(value) : value);
  }
  return attributes;
}

bool IsExpired(const Attributes& attributes, int64_t now) {
  for (const auto& [name, value] : attributes) {
    // The first Max-Age with a value decides, so an Expires that comes after it is never read; a
    // past Expires before it has already returned true.
    if (name == "max-age" && !value.empty()) return ParseLeadingInteger(value) <= 0;
    if (name == "expires") {
      const auto when = ParseCookieDate(value);
      // An Expires that cannot be parsed is ignored; a date equal to now counts as expired.
      if (when && *when <= now) return true;
    }
  }
  return false;
}

bool IsSecure(const Attributes& attributes) {
  return std::any_of(attributes.begin(), attributes.end(), [](const auto& a) { return a.first == "secure"; });
}

// The path of the request, without its query.
std::string RequestPath(const TUrlParts& url) { return url.target.substr(0, url.target.find('?')); }

// The Path attribute when it starts with "/" (the last one counts), else the
// request's path up to its last "/".
std::string CookiePath(const Attributes& attributes, const TUrlParts& url) {
  std::string path;
  for (const auto& [name, value] : attributes) {
    // A Path that does not start with "/" is ignored, and a later valid Path overwrites an earlier
    // one.
    if (name == "path" && !value.empty() && value.front() == '/') path = value;
  }
  if (!path.empty()) return path;
  const std::string request = RequestPath(url);
  const size_t last = request.rfind('/');
  // "/app/upload.php" gives "/app", "/index.php" gives "/" (the last slash is at 0), and an empty
  // target also gives "/". The result is therefore never empty.
  return request.empty() || request.front() != '/' || last == 0 ? "/" : request.substr(0, last);
}

// The request's path is the cookie's path or lies below it.
bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
  // cookiePath is never empty, so back() below is valid. "/app" matches "/app" and "/app/x" but
  // not "/apple"; "/" matches every path.
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

int64_t NowUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TCookieStore::Store(const TUrlParts& url, const std::string& setCookieValue) {
  Store(url, setCookieValue, NowUnixSeconds());
}

void TCookieStore::StoreList(const TUrlParts& url, const std::string& setCookie2Value) {
  StoreList(url, setCookie2Value, NowUnixSeconds());
}

void TCookieStore::Store(const TUrlParts& url, const std::string& setCookieValue, int64_t nowUnixSeconds) {
  StoreOne(url, setCookieValue, false, nowUnixSeconds);
}

void TCookieStore::StoreList(const TUrlParts& url, const std::string& setCookie2Value, int64_t nowUnixSeconds) {
  // Each comma-separated piece is parsed as its own cookie, with quotes honoured.
  for (const std::string& text : SplitAt(setCookie2Value, ',', true)) StoreOne(url, text, true, nowUnixSeconds);
}

void TCookieStore::StoreOne(const TUrlParts& url, const std::string& text, bool quotes, int64_t now) {
  const std::vector<std::string> items = SplitAt(text, ';', quotes);
  const size_t eq = items.front().find('=');
  // A cookie without '=' in its first item, such as "foo", is dropped whole.
  if (eq == std::string::npos) return;
  const Attributes attributes = AttributesOf(items, quotes);
  Cookie cookie{Trim(items.front().substr(0, eq)), Trim(items.front().substr(eq + 1)), CookiePath(attributes, url),
                IsSecure(attributes)};
  // An empty name is dropped; an empty value is kept.
  if (cookie.name.empty()) return;
  const std::string key = LowerCaseAscii(url.host);
  auto hostIt = std::find_if(FCookies.begin(), FCookies.end(), [&](const auto& h) { return h.first == key; });
  // A new host is appended; a host entry stays even after its last cookie is removed.
  if (hostIt == FCookies.end()) hostIt = FCookies.insert(FCookies.end(), {key, {}});
  Cookies& cookies = hostIt->second;
  // A cookie is identified by its name and path, so the same name under two paths makes two
  // entries.
  auto it = std::find_if(cookies.begin(), cookies.end(),
                         [&](const Cookie& c) { return c.name == cookie.name && c.path == cookie.path; });
  // An expired cookie only deletes its match and is never stored itself.
  if (IsExpired(attributes, now)) {
    if (it != cookies.end()) cookies.erase(it);
  } else if (it != cookies.end()) {
    *it = std::move(cookie);
  } else {
    // Append order is the receipt order that the stable sort keeps for paths of equal length.
    cookies.push_back(std::move(cookie));
  }
}

std::string TCookieStore::CookieHeaderFor(const TUrlParts& url) const {
  const std::string key = LowerCaseAscii(url.host);
  const std::string path = RequestPath(url);
  // The pointers point into FCookies and are used only within this call, which changes nothing.
  std::vector<const Cookie*> matching;
  for (const auto& [storedHost, cookies] : FCookies) {
    if (storedHost != key) continue;
    for (const Cookie& cookie : cookies) {
      if ((!cookie.secure || url.IsHttps()) && PathMatches(path, cookie.path)) matching.push_back(&cookie);
    }
  }
  // For a request to "/app/x", a cookie at "/app" comes before one at "/".
  std::stable_sort(matching.begin(), matching.end(),
                   [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const Cookie* cookie : matching) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

}  // namespace kld
