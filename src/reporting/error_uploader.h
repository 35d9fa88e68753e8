#pragma once
// The error report uploader: a short-lived thread that posts every report
// waiting in the "logs" folder to the error report server, one pass, and
// deletes each report the server answered (whatever the status). A report
// whose post did not complete (no connection, a socket error, a time-out, a
// stop) stays for the next pass. At most one uploader runs at a time.

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>

#include "platform/call_queue.h"
#include "reporting/sliced_connection.h"
#include "reporting/worker_threads.h"
#include "transport/url_parts.h"

namespace kld {

struct TErrorUploadSettings {
  std::string LogsFolder;      // where the reports wait, ending in PathDelim
  std::string ErrorReportURL;  // the prefix that the report's identifier completes
  TExchangeLimits Limits;
};

// True from the start of an uploader until its termination handler has run
// on the main thread.
extern std::atomic<bool> ErrorUploaderRunning;

// The multipart boundary of an upload: x as eight upper-case hexadecimal
// digits + "_Synapse_boundary".
std::string ErrorReportBoundary(uint32_t x);

// The whole request that posts one report file: the head (request line with
// the URL's path and query + reportId, Host, User-Agent, Content-Type,
// Content-Length) and the multipart body with the one part "ERRORFILE"
// named fileName and holding content unchanged.
std::string ErrorReportRequest(const TUrlParts& url, const std::string& reportId,
                               const std::string& fileName, const std::string& content,
                               const std::string& boundary);

class TQBErrorUploader {
 public:
  TQBErrorUploader(TErrorUploadSettings settings, std::stop_token stop);

  // One pass over the reports that wait when it starts, in the order the
  // folder lists them; ends early on a stop. Raises when a report cannot be
  // read or the URL is not a plain "http" URL; that ends the pass.
  void Execute();

  // The termination handler: clears ErrorUploaderRunning. Runs on the main
  // thread.
  static void Terminated();

 private:
  // True when the server answered the post of the report at path.
  bool PostReport(const TUrlParts& url, const std::string& path);

  TErrorUploadSettings FSettings;
  std::stop_token FStop;
};

// Starts an uploader on a thread of workers, unless one is running, and
// returns at once: true when it started one. The thread frees itself; when
// its pass has ended (an exception that ends it is swallowed) it hands the
// termination handler to mainQueue, or runs it itself when mainQueue is
// closed. mainQueue must outlive the thread; stop cuts the pass short.
// Never raises.
bool StartErrorUploader(const TErrorUploadSettings& settings, platform::MainThreadQueue& mainQueue,
                        std::stop_token stop, TWorkerThreads& workers);

}  // namespace kld
