#include "reporting/error_reporter.h"

#include <algorithm>
#include <atomic>
#include <tuple>
#include <vector>

#include "base/date_time.h"
#include "common/file_utils.h"
#include "platform/files.h"

namespace kld {

namespace {

constexpr char kReportExtension[] = ".qberror";
// Two reports of one second share their name only when their suffixes (1024
// possible) are equal; a few more draws always find a free one.
constexpr int kNameAttempts = 16;

// Numbers the temporary files, so two threads writing reports with the same
// identifier never share one.
std::atomic<unsigned> temporaryCounter{0};

// A temporary file that is deleted unless it was renamed into place.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(std::string path) : FPath(std::move(path)) {}
  ~TTemporaryFile() {
    if (!FPath.empty()) RemoveFile(FPath);
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;
  const std::string& Path() const { return FPath; }
  void Release() { FPath.clear(); }

 private:
  std::string FPath;
};

// Renames without replacing; where the file system cannot refuse to replace,
// a name found free is taken by an ordinary rename.
bool RenameToFreeName(const std::string& from, const std::string& to, bool& taken) {
  if (platform::RenameNoReplace(from, to)) return true;
  taken = platform::StatPath(to).has_value();
  return !taken && platform::RenameReplace(from, to);
}

struct PendingReport {
  int64_t seconds;
  int32_t nanoseconds;
  std::string path;
  bool operator<(const PendingReport& other) const {
    return std::tie(seconds, nanoseconds, path) <
           std::tie(other.seconds, other.nanoseconds, other.path);
  }
};

// The reports waiting in the folder, oldest first.
std::vector<PendingReport> PendingReportsOf(const std::string& folder) {
  std::vector<std::string> paths;
  ListFiles(folder + "*" + kReportExtension, paths, true);
  std::vector<PendingReport> reports;
  for (const std::string& path : paths) {
    const auto stat = platform::StatPath(path);
    if (stat) reports.push_back({stat->mtimeSeconds, stat->mtimeNanoseconds, path});
  }
  std::sort(reports.begin(), reports.end());
  return reports;
}

}  // namespace

TQBErrorReporter::TQBErrorReporter(std::string logsFolder, platform::Clock& clock,
                                   const platform::MachineInfo& machine, TSessionLog& log,
                                   TFractionSource random)
    : FLogsFolder(NormalizeDir(logsFolder)),
      FClock(clock),
      FMachine(machine),
      FLog(log),
      FRandom(std::move(random)) {}

std::string TQBErrorReporter::WriteReport(const std::exception& e, const std::string& comment,
                                          const TReportAppInfo& app) {
  std::optional<TReportedException> error;
  try {
    error = ReportedExceptionOf(e);
  } catch (const std::exception&) {
    return "";
  }
  return WriteReport(error, comment, app);
}

std::string TQBErrorReporter::WriteReport(const std::optional<TReportedException>& error,
                                          const std::string& comment,
                                          const TReportAppInfo& app) {
  try {
    if (!MakeDirPath(FLogsFolder)) return "";
    DropOldestReports();
    return WriteUnderFreeName(error, comment, app);
  } catch (const std::exception&) {
    // A report that cannot be written is lost; the service goes on.
    return "";
  }
}

std::string TQBErrorReporter::WriteUnderFreeName(const std::optional<TReportedException>& error,
                                                 const std::string& comment,
                                                 const TReportAppInfo& app) {
  const TDateTime now = FClock.Now();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string id = ReportIdOf(app, now, ReportSuffixOf(FRandom()));
    if (!Claim(id, now)) continue;
    const std::string text = SerializeErrorReport(BuildErrorReport(error, comment, id, app, FMachine));
    const Outcome outcome = Publish(id, text);
    if (outcome == Outcome::Written) return FLogsFolder + id + kReportExtension;
    if (outcome == Outcome::Failed) return "";
  }
  return "";
}

// False when this reporter gave out the identifier before: a report sent
// and deleted in the same second leaves its name free on the disk, but the
// server must not get two reports of one name.
bool TQBErrorReporter::Claim(const std::string& reportId, TDateTime now) {
  const std::string second = FormatDateTime("yyyymmdd.hhnnss", now);
  const std::lock_guard<std::mutex> guard(FIssued->lock);
  if (FIssued->second != second) {
    FIssued->second = second;
    FIssued->ids.clear();
  }
  return FIssued->ids.insert(reportId).second;
}

TQBErrorReporter::Outcome TQBErrorReporter::Publish(const std::string& reportId,
                                                    const std::string& text) {
  TTemporaryFile temporary(FLogsFolder + reportId + "." +
                           std::to_string(temporaryCounter.fetch_add(1)) + ".tmp");
  // A report carries the failure's message, the machine's names and the
  // account: not for every user of the machine.
  platform::WriteWholeFile(temporary.Path(), text, platform::kPrivateFileMode);
  bool taken = false;
  if (!RenameToFreeName(temporary.Path(), FLogsFolder + reportId + kReportExtension, taken)) {
    return taken ? Outcome::NameTaken : Outcome::Failed;
  }
  temporary.Release();
  return Outcome::Written;
}

void TQBErrorReporter::DropOldestReports() {
  const std::vector<PendingReport> reports = PendingReportsOf(FLogsFolder);
  if (reports.size() < kMaxPendingReports) return;
  const size_t excess = reports.size() - kMaxPendingReports + 1;
  size_t dropped = 0;
  for (size_t i = 0; i < excess; ++i) {
    if (RemoveFile(reports[i].path)) ++dropped;
  }
  if (dropped > 0) {
    FLog.LogLine("Error reports: deleted the " + std::to_string(dropped) +
                 " oldest, so that no more than " + std::to_string(kMaxPendingReports) +
                 " wait to be sent");
  }
}

}  // namespace kld
