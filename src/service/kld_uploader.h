#pragma once
// The service object: starts the service (configuration, connection module,
// folders), runs the main loop with its three wall-clock timers (upload cycle,
// update check, heartbeat) and reports every failure it catches.

#include <memory>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/tobject.h"
#include "platform/platform.h"
#include "platform/service_host.h"

namespace kld {

class TLorvaConfig;
class TserverConnModule;

class TKLDUploader : public platform::TService {
 public:
  // The platform's clock drives the timers and stamps the uploads, its
  // machine names the workstation, its event log and status reporter serve
  // the service framework, and its roots place the configuration file and
  // the default folders. The parts must outlive the service object.
  explicit TKLDUploader(const platform::Platform& platform);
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

  // Session log block, error entry in the system log, error report.
  void ReportException(const std::exception& e, const std::string& where);

  // One upload cycle; raises one exception naming the stage when the cycle
  // itself fails.
  void doProcess();
  // One pass of the main loop (without its sleep).
  void RunPass();

  static bool IsAudioFile(const std::string& path);
  static std::string MakeFileId(const std::string& path);

  const std::vector<std::string>& SeenFiles() const { return FSeenFiles; }
  TserverConnModule* ConnModule() const { return FConnModule.get(); }

 private:
  void RunUploadCycleIfDue(TDateTime now);
  void StartUpdateCheckIfDue(TDateTime now);
  void RunHeartbeatIfDue(TDateTime now);
  void UploadFile(const std::string& path);
  std::string RelativeFolderOf(const std::string& path) const;
  void CreateConnModule(const TLorvaConfig& config);
  void StartUpdateCheck();

  const platform::Platform FPlatform;
  std::string FOriginFolder;
  std::string FTargetFolder;
  TDateTime FLastUpdateCheck = 0;
  TDateTime FLastProcess = 0;
  TDateTime FLastHeartbeat = 0;
  std::vector<std::string> FSeenFiles;
  std::unique_ptr<TserverConnModule> FConnModule;
};

}  // namespace kld
