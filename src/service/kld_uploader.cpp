#include "service/kld_uploader.h"

#include "base/exceptions.h"
#include "platform/class_name.h"
#include "common/app_info.h"
#include "common/file_utils.h"
#include "common/session_log.h"
#include "config/lorva_config.h"
#include "reporting/error_uploader.h"
#include "reporting/updater_launch.h"
#include "reporting/web_update.h"
#include "service/service_settings.h"
#include "transport/file_mover.h"
#include "transport/heartbeat.h"
#include "transport/server_conn_module.h"

namespace kld {
namespace {

// The timers' periods in milliseconds of the monotonic clock.
constexpr int64_t kUploadInterval = 10 * 1000;
constexpr int64_t kUpdateInterval = 60 * 60 * 1000;
constexpr int64_t kHeartbeatInterval = 25 * 60 * 1000;
// The first update check comes five minutes after the service object.
constexpr int64_t kFirstUpdateDelay = 5 * 60 * 1000;
constexpr int kPassSleepMs = 400;
// How long the service object waits, as it goes, for the update checks and
// the error upload to notice the stop: they look at it every quarter second
// or so; only a name lookup in progress may take longer, and is left behind.
constexpr std::chrono::seconds kWorkerEndLimit{5};

// Due when more than period milliseconds have passed since the timer last
// fired; a timer that never fired is due.
bool Due(const std::optional<int64_t>& last, int64_t now, int64_t period) {
  return !last || now - *last > period;
}

}  // namespace

TKLDUploader::TKLDUploader(const platform::Platform& platform)
    : platform::TService(platform),
      FPlatform(platform),
      FServerURLs(ServerURLsFrom(platform.servers)),
      FReporter(platform.roots.ExecutableFolder() + "logs", platform.clock, platform.machine,
                SessionLog()) {}

TKLDUploader::~TKLDUploader() {
  FStop.request_stop();
  FWorkers.WaitIdle(kWorkerEndLimit);
}

void TKLDUploader::ServiceCreate() {
  FLastProcess.reset();
  FLastHeartbeat.reset();
  FLastUpdateCheck = FPlatform.clock.Monotonic() - (kUpdateInterval - kFirstUpdateDelay);
}

// A start that fails for its configuration (the file missing or malformed,
// the server URL empty or invalid, a folder that cannot be used) ends the
// process with kServiceExitConfigFailure, which the service manager does not
// answer with a restart: a restart cannot mend it. Any other failure keeps
// the general exit code.
void TKLDUploader::ServiceStart(bool& started) {
  LogFor(this, "Service start:....");
  started = false;
  bool configurationAtFault = true;
  try {
    const std::shared_ptr<const TLorvaConfig> config = LoadConfig(ConfigFileName(FPlatform.roots));
    FSeenFiles.clear();
    configurationAtFault = false;
    FConnModule = std::make_unique<TserverConnModule>(FPlatform.eventLog);
    FConnModule->SetStopToken(FStop.get_token());
    configurationAtFault = true;
    ApplyConnSettings(*FConnModule, *config);
    SetOriginFolder(OutboxSetting(*config, FPlatform.roots));
    SetTargetFolder(SentFilesSetting(*config, FPlatform.roots));
    started = true;
  } catch (const std::exception& e) {
    started = false;
    SetFailureExitCode(configurationAtFault ? platform::kServiceExitConfigFailure
                                            : platform::kServiceExitFailure);
    ReportException(e, "ServiceStart");
  }
  StartErrorUploader();
  LogFor(this, std::string("Service start result=") + (started ? "1" : "0"));
}

void TKLDUploader::SetOriginFolder(const std::string& path) {
  {
    TfileMover mover;
    mover.CheckFolder(NormalizeDir(path), kOutboxRole, FPlatform.machine);
  }
  FOriginFolder = NormalizeDir(path);
  LogFor(this, "Origin folder is : " + NormalizeDir(path));
}

void TKLDUploader::SetTargetFolder(const std::string& path) {
  {
    TfileMover mover;
    mover.CheckFolder(NormalizeDir(path), kSentFilesRole, FPlatform.machine);
  }
  FTargetFolder = NormalizeDir(path);
  LogFor(this, "Target folder is : " + NormalizeDir(path));
}

void TKLDUploader::ServiceExecute() {
  while (!StopRequested()) {
    FPlatform.clock.Sleep(kPassSleepMs);
    RunPass();
  }
  FStop.request_stop();
}

void TKLDUploader::RunPass() {
  RunUploadCycleIfDue(FPlatform.clock.Monotonic());
  StartUpdateCheckIfDue(FPlatform.clock.Monotonic());
  RunHeartbeatIfDue(FPlatform.clock.Monotonic());
  HandleRequests(false);
}

void TKLDUploader::RunUploadCycleIfDue(int64_t now) {
  if (!Due(FLastProcess, now, kUploadInterval)) return;
  FLastProcess = now;
  try {
    doProcess();
  } catch (const std::exception& e) {
    ReportException(e, "Process");
  }
  FLastProcess = FPlatform.clock.Monotonic();
}

void TKLDUploader::StartUpdateCheckIfDue(int64_t now) {
  if (!Due(FLastUpdateCheck, now, kUpdateInterval)) return;
  FLastUpdateCheck = now;
  StartUpdateCheck();
  LogFor(this, "Checking for new versions");
}

void TKLDUploader::RunHeartbeatIfDue(int64_t now) {
  if (!Due(FLastHeartbeat, now, kHeartbeatInterval)) return;
  WriteHeartbeat(FOriginFolder, FPlatform.machine);
  FLastHeartbeat = now;
  try {
    LogFor(this, "Uploading heartbeats...");
    TheartbeatUploader uploader(FConnModule.get(), FOriginFolder, FPlatform.clock);
    uploader.UploadHeartbeats();
  } catch (const std::exception& e) {
    LogException(e, "erro?");
  }
}

void TKLDUploader::StartUpdateCheck() {
  const TAppInfo app = AppInfo();
  TWebUpdateSettings settings;
  settings.UpdateURL = FServerURLs.UpdateURL;
  settings.AppId = app.AppId;
  settings.AppVersion = app.AppVersion;
  settings.ExeName = app.AppExeName;
  const TWebUpdateServices services{FPlatform.machine, FPlatform.clock, SessionLog(),
                                    FPlatform.mainQueue};
  TQBWebUpdate1Thread::Start(
      settings, services, app.AppId, [this](const std::string& version) { OnNewestVersion(version); },
      FStop.get_token(), FWorkers);
}

void TKLDUploader::OnNewestVersion(const std::string& version) {
  const TAppInfo app = AppInfo();
  const TUpdaterSettings settings{FPlatform.roots.ExecutableFolder(), app.AppVersion, app.AppId,
                                  DisplayName(), Name()};
  kld::OnNewestVersion(version, settings, FPlatform.programs, FStop.get_token(), this,
                       SessionLog());
}

void TKLDUploader::StartErrorUploader() {
  TErrorUploadSettings settings;
  settings.LogsFolder = FReporter.LogsFolder();
  settings.ErrorReportURL = FServerURLs.ErrorReportURL;
  kld::StartErrorUploader(settings, FPlatform.mainQueue, FStop.get_token(), FWorkers);
}

void TKLDUploader::ServiceStop(bool& /*stopped*/) {
  // The stop is accepted; what runs beside the service thread is asked to
  // end now, so a silent server or a hanging updater never holds it up.
  FStop.request_stop();
}

void TKLDUploader::ReportException(const std::exception& e, const std::string& where) {
  try {
    LogException(e, where);
  } catch (...) {
  }
  try {
    WriteEventLog(where + ": ERROR " + ClassNameOf(e) + ": " + e.what());
  } catch (...) {
  }
  try {
    FReporter.WriteReport(e, where, ReportAppInfoOf(AppInfo()));
    StartErrorUploader();
  } catch (...) {
    // Neither writes to the log: the block above already tells the failure.
  }
}

}  // namespace kld
