#include "service/program_entry.h"

#include "common/session_log.h"
#include "config/lorva_config.h"
#include "config/qb_config.h"
#include "platform/platform.h"
#include "platform/service_host.h"
#include "common/app_info.h"
#include "service/kld_uploader.h"

namespace kld {
namespace {

constexpr const char* kAppId = "vodizedazadad2";

void StartModules() {
  InitAppInfo();
  RegistryCompany() = "Quorbeline";
  BeginLogSession();
  try {
    LoadConfig();
  } catch (const std::exception& e) {
    // The service start loads the configuration again and reports a failure
    // there; here it must only not take the process down.
    LogException(e, "LoadConfig");
  }
  SetStampLines(true);
}

void StopModules() {
  EndLogSession();
  FreeAppInfo();
  RegistryCompany().clear();
}

}  // namespace

int RunKLDUploaderProcess(int argc, char** argv) {
  StartModules();
  AppInfo().AppId = kAppId;
  LogLine("EXE starting, version " + AppInfo().AppVersion);
  platform::ServiceApplicationOptions options;
  options.versionText = "KLDUploader " + AppInfo().AppVersion;
  const int exitCode = platform::RunServiceApplication(
      argc, argv, platform::SystemPlatform(), [] { return std::make_unique<TKLDUploader>(); },
      options);
  StopModules();
  return exitCode;
}

}  // namespace kld
