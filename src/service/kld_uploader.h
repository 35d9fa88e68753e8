#pragma once
// The service object: starts the service (configuration, connection module,
// folders), runs the main loop with its three wall-clock timers (upload cycle,
// update check, heartbeat) and reports every failure it catches, as a session
// log block, an event log entry and an error report that the error report
// uploader sends.

#include <memory>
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

namespace kld {

class TLorvaConfig;
class TserverConnModule;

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

  // One upload cycle; raises one exception naming the stage when the cycle
  // itself fails.
  void doProcess();
  // One pass of the main loop (without its sleep).
  void RunPass();

  static bool IsAudioFile(const std::string& path);
  static std::string MakeFileId(const std::string& path);

  const std::vector<std::string>& SeenFiles() const { return FSeenFiles; }
  TserverConnModule* ConnModule() const { return FConnModule.get(); }

 protected:
  // Stops every wait at once, before the service thread gets to the request:
  // ServiceStop accepts every stop, so nothing is cut short for a stop that
  // is then refused.
  void StopQueued() noexcept override { FStop.request_stop(); }

 private:
  void RunUploadCycleIfDue(TDateTime now);
  void StartUpdateCheckIfDue(TDateTime now);
  void RunHeartbeatIfDue(TDateTime now);
  void UploadFile(const std::string& path);
  std::string RelativeFolderOf(const std::string& path) const;
  void CreateConnModule(const TLorvaConfig& config);
  void StartUpdateCheck();
  void StartErrorUploader();

  const platform::Platform FPlatform;
  const TServerURLs FServerURLs;
  TQBErrorReporter FReporter;
  std::stop_source FStop;
  TWorkerThreads FWorkers;
  std::string FOriginFolder;
  std::string FTargetFolder;
  TDateTime FLastUpdateCheck = 0;
  TDateTime FLastProcess = 0;
  TDateTime FLastHeartbeat = 0;
  std::vector<std::string> FSeenFiles;
  std::unique_ptr<TserverConnModule> FConnModule;
};

}  // namespace kld
