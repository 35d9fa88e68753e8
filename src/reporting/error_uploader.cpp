/*
 * Posts each report file waiting in the logs folder to the error report server, one multipart
 * HTTP/1.0 POST per file, and deletes the file once the exchange returns an answer.
 * StartErrorUploader sets ErrorUploaderRunning and runs a pass on a worker thread: a
 * TQBErrorUploader lists the files, parses the URL once and calls PostReport for each file. When
 * the pass ends, the worker hands Terminated to the main thread's queue, and that call clears the
 * flag.
 */
#include "reporting/error_uploader.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "base/text_utils.h"
#include "common/file_utils.h"
#include "platform/files.h"
#include "reporting/plain_http.h"
#include "reporting/report_random.h"
#include "transport/http_request_writer.h"

namespace kld {

// Cleared only by Terminated or by a start that failed; while it is true, StartErrorUploader
// returns false.
std::atomic<bool> ErrorUploaderRunning{false};

namespace {

constexpr char kReportExtension[] = ".qberror";
constexpr char kCrLf[] = "\r\n";
// The boundary's number is drawn below this limit.
constexpr uint32_t kBoundaryLimit = 2147483647;

// One part, with every line ended by CR LF; the closing delimiter is the boundary between "--" and
// "--".
std::string MultipartBody(const std::string& fileName, const std::string& content,
                          const std::string& boundary) {
  return "--" + boundary + kCrLf +
         "content-disposition: form-data; name=\"ERRORFILE\"; filename=\"" + fileName + "\"" +
         kCrLf + "Content-Type: Application/octet-string" + kCrLf + kCrLf + content + kCrLf +
         "--" + boundary + "--" + kCrLf;
}

// Clears the flag on the main thread; when the main thread's queue is gone
// (the process is ending) nobody would run it, so it is cleared here.
void HandOverTermination(platform::MainThreadQueue& mainQueue) {
  // A false Post or a raised exception both fall through to the direct call, so the flag is always
  // cleared.
  try {
    if (mainQueue.Post(&TQBErrorUploader::Terminated)) return;
  } catch (const std::exception&) {
  }
  TQBErrorUploader::Terminated();
}

}  // namespace

// For example, x = 42 gives "0000002A" followed by the suffix. A 32-bit value has at most eight
// hexadecimal digits, so the buffer always holds them.
std::string ErrorReportBoundary(uint32_t x) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(x));
  return std::string(digits) + "_Synapse_boundary";
}

std::string ErrorReportRequest(const TUrlParts& url, const std::string& reportId,
                               const std::string& fileName, const std::string& content,
                               const std::string& boundary) {
  const std::string body = MultipartBody(fileName, content, boundary);
  // Content-Length counts only the body's bytes; the body is built first so that the two agree.
  const std::string head = FormatRequestHead(
      "POST " + url.target + reportId + " HTTP/1.0",
      {{"Host", url.HostHeader()},
       {"User-Agent", "Mozilla/4.0 (compatible; Synapse)"},
       {"Content-Type", "multipart/form-data; boundary=" + boundary},
       {"Content-Length", std::to_string(body.size())}});
  return head + body;
}

TQBErrorUploader::TQBErrorUploader(TErrorUploadSettings settings, std::stop_token stop)
    : FSettings(std::move(settings)), FStop(std::move(stop)) {}

void TQBErrorUploader::Execute() {
  std::vector<std::string> reports;
  // The reporter's temporary files end in ".tmp", so only finished reports match this pattern.
  ListFiles(NormalizeDir(FSettings.LogsFolder) + "*" + kReportExtension, reports, true);
  // Returns before the URL is parsed, so a bad URL raises only when reports are waiting.
  if (reports.empty()) return;
  const TUrlParts url = PlainHttpUrl(FSettings.ErrorReportURL);
  for (const std::string& path : reports) {
    // Checked before each post; a post that is already running is cut short through FStop in
    // ExchangePlainHttp.
    if (FStop.stop_requested()) return;
    // A report that cannot be deleted is sent again by a later pass.
    if (PostReport(url, path)) RemoveFile(path);
  }
}

bool TQBErrorUploader::PostReport(const TUrlParts& url, const std::string& path) {
  const std::string fileName = ExtractFileName(path);
  const std::string content = platform::ReadWholeFile(path);
  // The report's identifier is its file name without the extension: "X.qberror" gives "X".
  const std::string request = ErrorReportRequest(url, ReplaceAll(fileName, kReportExtension, ""),
                                                 fileName, content,
                                                 ErrorReportBoundary(RandomBelow(kBoundaryLimit)));
  // True whenever an answer arrived, whatever its status code.
  return ExchangePlainHttp(url, request, FSettings.Limits, FStop).has_value();
}

void TQBErrorUploader::Terminated() { ErrorUploaderRunning = false; }

bool StartErrorUploader(const TErrorUploadSettings& settings, platform::MainThreadQueue& mainQueue,
                        std::stop_token stop, TWorkerThreads& workers) {
  bool idle = false;
  if (!ErrorUploaderRunning.compare_exchange_strong(idle, true)) return false;
  try {
    // settings and stop are copied into the thread; mainQueue is captured by reference.
    const bool started = workers.Start([settings, &mainQueue, stop] {
      try {
        // catch (...) also takes non-standard exceptions, so the hand-over below always runs.
        TQBErrorUploader(settings, stop).Execute();
      } catch (...) {
        // The pass ends; the reports left wait for the next one.
      }
      HandOverTermination(mainQueue);
    });
    // No thread will run to clear the flag, so it is cleared here.
    if (!started) ErrorUploaderRunning = false;
    return started;
  } catch (const std::exception&) {
    ErrorUploaderRunning = false;
    return false;
  }
}

}  // namespace kld
