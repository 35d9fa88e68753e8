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

std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    items.push_back(Trim(text.substr(start, end - start)));
    if (end == std::string::npos) return items;
    start = end + 1;
  }
}

int MonthNumber(const std::string& token) {
  static const std::array<const char*, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                    "jul", "aug", "sep", "oct", "nov", "dec"};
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
      if (digits == 0 || ++part == 3) return false;
      digits = 0;
    } else if (!std::isdigit(static_cast<unsigned char>(c)) || ++digits > 2) {
      return false;
    } else {
      parts[part] = parts[part] * 10 + (c - '0');
    }
  }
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
      if (!timeSeen) timeValid = ParseTimeOfDay(t, hour, minute, second);  // the first is the time
      timeSeen = true;
    } else if (MonthNumber(t) != 0 && month == 0) {
      month = MonthNumber(t);
    } else if (IsNumber(t) && t.size() <= 2 && day == 0) {
      day = std::stoi(t);
    } else if (IsNumber(t) && (t.size() == 4 || (t.size() == 2 && day != 0))) {
      year = std::stoi(t);
      if (t.size() == 2) year += year < 70 ? 2000 : 1900;
    }
  };
  for (const char c : text) {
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

bool IsExpired(const std::vector<std::string>& attributes, int64_t now) {
  for (size_t i = 1; i < attributes.size(); ++i) {
    const size_t eq = attributes[i].find('=');
    const std::string name = LowerCaseAscii(Trim(attributes[i].substr(0, eq)));
    const std::string value = eq == std::string::npos ? "" : Trim(attributes[i].substr(eq + 1));
    if (name == "max-age" && !value.empty()) return ParseLeadingInteger(value) <= 0;
    if (name == "expires") {
      const auto when = ParseCookieDate(value);
      if (when && *when <= now) return true;
    }
  }
  return false;
}

}  // namespace

void TCookieStore::Store(const std::string& host, const std::string& setCookieValue) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  Store(host, setCookieValue, now.count());
}

void TCookieStore::Store(const std::string& host, const std::string& setCookieValue,
                         int64_t nowUnixSeconds) {
  const std::vector<std::string> attributes = SplitAt(setCookieValue, ';');
  const size_t eq = attributes.front().find('=');
  if (eq == std::string::npos) return;
  const std::string name = Trim(attributes.front().substr(0, eq));
  const std::string value = Trim(attributes.front().substr(eq + 1));
  if (name.empty()) return;
  const std::string key = LowerCaseAscii(host);
  auto hostIt = std::find_if(FCookies.begin(), FCookies.end(), [&](const auto& h) { return h.first == key; });
  if (hostIt == FCookies.end()) hostIt = FCookies.insert(FCookies.end(), {key, {}});
  Cookies& cookies = hostIt->second;
  auto it = std::find_if(cookies.begin(), cookies.end(), [&](const auto& c) { return c.first == name; });
  if (IsExpired(attributes, nowUnixSeconds)) {
    if (it != cookies.end()) cookies.erase(it);
  } else if (it != cookies.end()) {
    it->second = value;
  } else {
    cookies.emplace_back(name, value);
  }
}

std::string TCookieStore::CookieHeaderFor(const std::string& host) const {
  const std::string key = LowerCaseAscii(host);
  std::string header;
  for (const auto& [storedHost, cookies] : FCookies) {
    if (storedHost != key) continue;
    for (const auto& [name, value] : cookies) {
      if (!header.empty()) header += "; ";
      header += name + "=" + value;
    }
  }
  return header;
}

}  // namespace kld
