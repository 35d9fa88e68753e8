#pragma once
// The time stamp that starts a session log line, "ddd yy/mm/dd hh:nn:ss.zzz"
// (FormatDateTime's letters). Lines come many to a second, so the part down
// to the second is formatted once per second and only the milliseconds are
// written for each line.

#include <cstdint>
#include <limits>
#include <string>

#include "base/date_time.h"

namespace kld {

class TLogStamp {
 public:
  // The stamp of the time, as FormatDateTime("ddd yy/mm/dd hh:nn:ss.zzz",
  // time) gives it. The text stays valid until the next call.
  const std::string& Of(TDateTime time);

 private:
  int64_t FSecond = std::numeric_limits<int64_t>::min();  // of FText
  std::string FText;
};

}  // namespace kld
