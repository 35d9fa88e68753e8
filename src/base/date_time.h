#pragma once
// Date-times as the system keeps them: days since 30 December 1899 as a
// double, the fraction being the time of day, in local time.

#include <cstdint>
#include <string>

namespace kld {

using TDateTime = double;

constexpr TDateTime kOneSecond = 1.0 / 86400.0;
constexpr TDateTime kOneMinute = 1.0 / 1440.0;
constexpr TDateTime kOneHour = 1.0 / 24.0;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 6;  // 0 = Sunday ... 6 = Saturday (filled by DecodeDateTime)
};

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar
// (negative before it); month 1..12, day 1..31.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

TDateTime EncodeDateTime(const DateTimeParts& parts);
DateTimeParts DecodeDateTime(TDateTime value);

// The value in whole milliseconds since 30 December 1899, rounded as
// DecodeDateTime rounds it.
int64_t DateTimeMilliseconds(TDateTime value);
// The whole seconds of DateTimeMilliseconds (rounded down): two values
// agree down to the second in every field exactly when these agree.
int64_t DateTimeSeconds(TDateTime value);
// The parts of a time given in DateTimeMilliseconds.
DateTimeParts DecodeMilliseconds(int64_t totalMs);

// Formats with the letters the system's texts use, English names and "/" and
// ":" separators: yyyy yy mm MM dd DD hh HH nn ss SS zzz ddd.
// Both "mm" and "MM" are the month, "nn" is the minute, "hh"/"HH" the
// 24-hour clock and "zzz" milliseconds; "ddd" is the short English day name.
// Any other character is copied.
std::string FormatDateTime(const std::string& format, TDateTime value);
std::string FormatDateTime(const std::string& format, const DateTimeParts& parts);

}  // namespace kld
