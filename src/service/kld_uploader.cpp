#include "service/kld_uploader.h"

#include "base/exceptions.h"
#include "platform/class_name.h"
#include "common/file_utils.h"
#include "common/session_log.h"
#include "config/lorva_config.h"
#include "reporting/error_reporting.h"
#include "service/service_settings.h"
#include "transport/file_mover.h"
#include "transport/heartbeat.h"
#include "transport/server_conn_module.h"

namespace kld {
namespace {

constexpr TDateTime kUploadInterval = 10 * kOneSecond;
constexpr TDateTime kUpdateInterval = kOneHour;
constexpr TDateTime kHeartbeatInterval = 25 * kOneMinute;
constexpr int kPassSleepMs = 400;

}  // namespace

TKLDUploader::TKLDUploader(const platform::Platform& platform)
    : platform::TService(platform),
      FPlatform(platform) {}

TKLDUploader::~TKLDUploader() = default;

void TKLDUploader::ServiceCreate() {
  FLastProcess = 0;
  FLastHeartbeat = 0;
  FLastUpdateCheck = FPlatform.clock.Now() - 55 * kOneMinute;
}

void TKLDUploader::ServiceStart(bool& started) {
  LogFor(this, "Service start:....");
  started = false;
  try {
    const std::shared_ptr<const TLorvaConfig> config = LoadConfig(ConfigFileName(FPlatform.roots));
    FSeenFiles.clear();
    CreateConnModule(*config);
    SetOriginFolder(OutboxSetting(*config, FPlatform.roots));
    SetTargetFolder(SentFilesSetting(*config, FPlatform.roots));
    started = true;
  } catch (const std::exception& e) {
    started = false;
    ReportException(e, "ServiceStart");
  }
  StartErrorUploader();
  LogFor(this, std::string("Service start result=") + (started ? "1" : "0"));
}

void TKLDUploader::CreateConnModule(const TLorvaConfig& config) {
  FConnModule = std::make_unique<TserverConnModule>(FPlatform.eventLog);
  ApplyConnSettings(*FConnModule, config);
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
}

void TKLDUploader::RunPass() {
  RunUploadCycleIfDue(FPlatform.clock.Now());
  StartUpdateCheckIfDue(FPlatform.clock.Now());
  RunHeartbeatIfDue(FPlatform.clock.Now());
  HandleRequests(false);
}

void TKLDUploader::RunUploadCycleIfDue(TDateTime now) {
  if (!(now - FLastProcess > kUploadInterval)) return;
  FLastProcess = now;
  try {
    doProcess();
  } catch (const std::exception& e) {
    ReportException(e, "Process");
  }
  FLastProcess = FPlatform.clock.Now();
}

void TKLDUploader::StartUpdateCheckIfDue(TDateTime now) {
  if (!(now - FLastUpdateCheck > kUpdateInterval)) return;
  FLastUpdateCheck = now;
  StartUpdateCheck();
  LogFor(this, "Checking for new versions");
}

void TKLDUploader::RunHeartbeatIfDue(TDateTime now) {
  if (!(now - FLastHeartbeat > kHeartbeatInterval)) return;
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
  // The update check thread is started here; it arrives with the update
  // check module. Until then the timer only marks the moment.
}

void TKLDUploader::ServiceStop(bool& /*stopped*/) {
  // The framework's handling is all a stop needs.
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
  WriteErrorReport(e, where);
}

}  // namespace kld
