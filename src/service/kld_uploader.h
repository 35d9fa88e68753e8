#pragma once
// The service object: starts the service (configuration, connection module,
// folders), runs the main loop with its three timers (upload cycle, update
// check, heartbeat; measured on the monotonic clock) and reports every
// failure it catches, as a session log block, an event log entry and an
// error report that the error report uploader sends.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/tobject.h"
#include "platform/platform.h"
#include "platform/service_host.h"
#include "reporting/error_reporter.h"
#include "reporting/server_urls.h"
#include "reporting/worker_threads.h"
#include "service/seen_files.h"

namespace kld {

class TserverConnModule;
struct VisitedFile;

class TKLDUploader : public platform::TService {
 public:
  // The platform's clock drives the timers and stamps the uploads and the
  // reports, its machine names the workstation, its event log and status
  // reporter serve the service framework, its roots place the configuration
  // file, the default folders, the "logs" folder of the reports and the
  // updater, its main queue takes the results of the update checks, its
  // launcher starts the updater, and its server overrides replace the
  // built-in update and error report servers. The parts must outlive the
  // service object.
  explicit TKLDUploader(const platform::Platform& platform);
  // Asks the update checks and the error upload to stop and waits a few
  // seconds at most for them to end.
  ~TKLDUploader() override;
  const char* ClassName() const noexcept override { return "TKLDUploader"; }

  // Framework events.
  void ServiceCreate() override;
  void ServiceStart(bool& started) override;
  void ServiceExecute() override;
  void ServiceStop(bool& stopped) override;

  // Checks (creating when missing) and stores the two folders.
  void SetOriginFolder(const std::string& path);
  void SetTargetFolder(const std::string& path);
  const std::string& OriginFolder() const { return FOriginFolder; }
  const std::string& TargetFolder() const { return FTargetFolder; }

  // Session log block, error entry in the system log, error report; then
  // the error report uploader starts unless one is running. Never raises.
  void ReportException(const std::exception& e, const std::string& where);

  // The update check's answer, on the main thread: logs it and, for another
  // version than the running one, launches the updater.
  void OnNewestVersion(const std::string& version);

  // The stop of every wait of the service: the exchanges with the server
  // (uploads, heartbeats, the core service channel) and what runs beside the
  // service thread (update checks, the error upload, a wait for the
  // updater). Requested as soon as a stop or shutdown is queued, by
  // ServiceStop, and when the main loop ends.
  std::stop_token StopToken() const { return FStop.get_token(); }
  const TServerURLs& ServerURLs() const { return FServerURLs; }

  // One upload cycle: every audio file of the outbox that is unchanged since
  // the previous cycle is uploaded, or, when its receipt exists already
  // (an earlier move failed), only moved to the sent folder. Raises one
  // exception naming the stage when the cycle itself fails.
  void doProcess();
  // One pass of the main loop (without its sleep).
  void RunPass();

  static bool IsAudioFile(const std::string& path);
  static bool IsLeftoverReceipt(const std::string& name);
  static std::string MakeFileId(const std::string& path);

  const TSeenFiles& SeenFiles() const { return FSeenFiles; }
  TserverConnModule* ConnModule() const { return FConnModule.get(); }

 protected:
  // Stops every wait at once, before the service thread gets to the request:
  // ServiceStop accepts every stop, so nothing is cut short for a stop that
  // is then refused.
  void StopQueued() noexcept override { FStop.request_stop(); }

 private:
  // now: the clock's Monotonic() milliseconds.
  void RunUploadCycleIfDue(int64_t now);
  void StartUpdateCheckIfDue(int64_t now);
  void RunHeartbeatIfDue(int64_t now);
  bool FoundUnchanged(const VisitedFile& file);
  void UploadFile(const std::string& path);
  bool SendFile(const std::string& path);
  bool FinishSentFile(const std::string& path);
  std::string RelativeFolderOf(const std::string& path) const;
  void StartUpdateCheck();
  void StartErrorUploader();

  const platform::Platform FPlatform;
  const TServerURLs FServerURLs;
  TQBErrorReporter FReporter;
  std::stop_source FStop;
  TWorkerThreads FWorkers;
  std::string FOriginFolder;
  std::string FTargetFolder;
  // When each timer last fired, on the clock's monotonic milliseconds (a
  // wall clock set back would hold the timers up for as long); none yet:
  // due at the first pass.
  std::optional<int64_t> FLastUpdateCheck;
  std::optional<int64_t> FLastProcess;
  std::optional<int64_t> FLastHeartbeat;
  TSeenFiles FSeenFiles;
  std::unique_ptr<TserverConnModule> FConnModule;
};

}  // namespace kld
