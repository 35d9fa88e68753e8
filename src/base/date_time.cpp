/*
 * Converts between calendar dates and TDateTime day counts and formats the result as text.
 * DaysFromCivil and CivilFromDays map proleptic Gregorian dates to days since 1970-01-01 and back,
 * and EncodeDateTime and DecodeMilliseconds add the 25569-day shift to the 1899-12-30 origin.
 * Decoding always rounds to whole milliseconds first, so DecodeDateTime, DateTimeSeconds and
 * FormatDateTime agree on every field.
 */
#include "base/date_time.h"

#include <cmath>

namespace kld {

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so that 29 February ends its year, and months 1 and 2 belong to the
  // previous year. For 1970-01-01 this gives y=1969, era 4, yoe 369, doy 306 and doe 135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  // Floor division into 400-year eras of 146097 days, which also holds for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

namespace {

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Inverse of DaysFromCivil: splits the day count into eras, years of era and a March-based day
  // of year, then moves months 11 and 12 of that count into January and February of the next year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kEpochOffsetDays = 25569;  // 1899-12-30 to 1970-01-01

std::string Pad(int value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

}  // namespace

TDateTime EncodeDateTime(const DateTimeParts& p) {
  const int64_t days = DaysFromCivil(p.year, p.month, p.day) + kEpochOffsetDays;
  // 1970-01-01 12:00:00.000 gives days 25569 and ms 43200000, so the result is 25569.5.
  const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  return static_cast<double>(days) + ms / 86400000.0;
}

int64_t DateTimeMilliseconds(TDateTime value) {
  // Rounded as the system does, so 23:59:59.9996 becomes the next day's
  // 00:00:00.000.
  return static_cast<int64_t>(std::llround(value * 86400000.0));
}

int64_t DateTimeSeconds(TDateTime value) {
  const int64_t totalMs = DateTimeMilliseconds(value);
  // Floors rather than truncates: -1 ms gives -1/1000 = 0, minus 1, so -1.
  return totalMs / 1000 - (totalMs % 1000 < 0 ? 1 : 0);
}

DateTimeParts DecodeMilliseconds(int64_t totalMs) {
  int64_t days = totalMs / 86400000;
  int64_t msOfDay = totalMs % 86400000;
  // Moves a negative remainder into the previous day so the time of day stays within 0..86399999.
  if (msOfDay < 0) { msOfDay += 86400000; --days; }
  DateTimeParts p;
  CivilFromDays(days - kEpochOffsetDays, p.year, p.month, p.day);
  p.hour = static_cast<int>(msOfDay / 3600000);
  p.minute = static_cast<int>(msOfDay / 60000 % 60);
  p.second = static_cast<int>(msOfDay / 1000 % 60);
  p.millisecond = static_cast<int>(msOfDay % 1000);
  // 30 December 1899 was a Saturday.
  p.dayOfWeek = static_cast<int>(((days % 7) + 7 + 6) % 7);
  return p;
}

DateTimeParts DecodeDateTime(TDateTime value) { return DecodeMilliseconds(DateTimeMilliseconds(value)); }

std::string FormatDateTime(const std::string& format, TDateTime value) {
  return FormatDateTime(format, DecodeDateTime(value));
}

std::string FormatDateTime(const std::string& format, const DateTimeParts& p) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string out;
  size_t i = 0;
  // At each position the tokens are tried longest first, so "yyyy" wins over "yy" and "ddd" over
  // "dd". For example, "ddd yy/mm/dd" on the default parts gives "Sat 99/12/30".
  auto at = [&](const char* token) { return format.compare(i, std::char_traits<char>::length(token), token) == 0; };
  while (i < format.size()) {
    if (at("yyyy")) { out += Pad(p.year, 4); i += 4; }
    else if (at("YYYY")) { out += Pad(p.year, 4); i += 4; }
    else if (at("yy") || at("YY")) { out += Pad(p.year % 100, 2); i += 2; }
    else if (at("ddd")) { out += kDays[p.dayOfWeek]; i += 3; }
    else if (at("zzz")) { out += Pad(p.millisecond, 3); i += 3; }
    else if (at("mm") || at("MM")) { out += Pad(p.month, 2); i += 2; }
    else if (at("dd") || at("DD")) { out += Pad(p.day, 2); i += 2; }
    else if (at("hh") || at("HH")) { out += Pad(p.hour, 2); i += 2; }
    else if (at("nn")) { out += Pad(p.minute, 2); i += 2; }
    else if (at("ss") || at("SS")) { out += Pad(p.second, 2); i += 2; }
    else { out += format[i]; ++i; }
  }
  return out;
}

}  // namespace kld
