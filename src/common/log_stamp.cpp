/*
 * Builds log-line time stamps. The text down to the second is formatted again only when the second
 * changes, and each call overwrites the last three digits with the milliseconds.
 */
#include "common/log_stamp.h"

namespace kld {

const std::string& TLogStamp::Of(TDateTime time) {
  const int64_t totalMs = DateTimeMilliseconds(time);
  const int64_t second = DateTimeSeconds(time);
  if (second != FSecond) {
    FText = FormatDateTime("ddd yy/mm/dd hh:nn:ss.", DecodeMilliseconds(second * 1000)) + "000";
    FSecond = second;
  }
  const auto ms = static_cast<int>(totalMs - second * 1000);
  const size_t end = FText.size();
  // For example, 47 milliseconds are written as "047".
  FText[end - 3] = static_cast<char>('0' + ms / 100);
  FText[end - 2] = static_cast<char>('0' + ms / 10 % 10);
  FText[end - 1] = static_cast<char>('0' + ms % 10);
  return FText;
}

}  // namespace kld
