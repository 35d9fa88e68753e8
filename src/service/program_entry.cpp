#include "service/program_entry.h"

#include "common/app_info.h"
#include "common/session_log.h"
#include "config/lorva_config.h"
#include "platform/platform.h"
#include "platform/service_host.h"
#include "service/kld_uploader.h"

namespace kld {
namespace {

constexpr const char* kAppId = "vodizedazadad2";

void StartModules(const platform::Platform& platform) {
  InitAppInfo(platform.roots.executablePath);
  BeginLogSession(platform.clock, platform.roots);
  try {
    LoadConfig(ConfigFileName(platform.roots));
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
}

}  // namespace

int RunKLDUploaderProcess(int argc, char** argv, const platform::Platform& platform) {
  StartModules(platform);
  UpdateAppInfo([](TAppInfo& info) { info.AppId = kAppId; });
  const std::string version = AppInfo().AppVersion;
  LogLine("EXE starting, version " + version);
  platform::ServiceApplicationOptions options;
  options.versionText = "KLDUploader " + version;
  const int exitCode = platform::RunServiceApplication(
      argc, argv, platform, [&platform] { return std::make_unique<TKLDUploader>(platform); },
      options);
  StopModules();
  return exitCode;
}

}  // namespace kld
