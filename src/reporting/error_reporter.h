#pragma once
// Error report files: one XML file per reported failure in the "logs"
// folder, named after the report's identifier + ".qberror", waiting there
// for the error report uploader.
//
// A report appears under its final name only when it is complete: it is
// written under a temporary name that the uploader does not pick up and then
// renamed. A name that another report already holds is never overwritten,
// and a reporter never gives out one name twice, even after the first
// report has left the folder: the new report draws another suffix instead.
// At most kMaxPendingReports
// reports wait: before a new one is written, the oldest are deleted to make
// room, and one session-log line says how many.

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "common/session_log.h"
#include "platform/clock.h"
#include "platform/machine_info.h"
#include "reporting/report_document.h"
#include "reporting/report_random.h"

namespace kld {

class TQBErrorReporter {
 public:
  static constexpr size_t kMaxPendingReports = 200;

  // logsFolder is where reports go (created when missing); clock gives the
  // date and time of a report's identifier, machine the facts of its
  // "windows" block, log the line about deleted reports, random the suffix.
  // The references must outlive the reporter.
  TQBErrorReporter(std::string logsFolder, platform::Clock& clock,
                   const platform::MachineInfo& machine, TSessionLog& log,
                   TFractionSource random = RandomFraction);

  // Writes one report and returns the path of its file; "" when it could
  // not be written (the failure is not logged: the caller logged the
  // exception it reports). Never raises. Safe to call from two threads.
  std::string WriteReport(const std::optional<TReportedException>& error,
                          const std::string& comment, const TReportAppInfo& app);
  // The same for a caught exception.
  std::string WriteReport(const std::exception& e, const std::string& comment,
                          const TReportAppInfo& app);

  const std::string& LogsFolder() const { return FLogsFolder; }

 private:
  enum class Outcome { Written, NameTaken, Failed };

  std::string WriteUnderFreeName(const std::optional<TReportedException>& error,
                                 const std::string& comment, const TReportAppInfo& app);
  Outcome Publish(const std::string& reportId, const std::string& text);
  bool Claim(const std::string& reportId, TDateTime now);
  void DropOldestReports();

  std::string FLogsFolder;  // ends in PathDelim
  platform::Clock& FClock;
  const platform::MachineInfo& FMachine;
  TSessionLog& FLog;
  TFractionSource FRandom;
  // The identifiers given out within the current second (an identifier
  // holds its second, so an older one cannot come again); shared by copies.
  struct IssuedIds {
    std::mutex lock;
    std::string second;
    std::set<std::string> ids;
  };
  std::shared_ptr<IssuedIds> FIssued = std::make_shared<IssuedIds>();
};

}  // namespace kld
