#include "service/program_entry.h"

#include "common/app_info.h"
#include "common/session_log.h"
#include "config/lorva_config.h"
#include "platform/platform.h"
#include "platform/service_host.h"
#include "service/installation_check.h"
#include "service/kld_uploader.h"
#include "service/service_settings.h"

namespace kld {
namespace {

constexpr const char* kAppId = "vodizedazadad2";

void StartModules(const platform::Platform& platform) {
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

// The session log begins only for the service and its switches: the
// installation check leaves no trace in it.
int RunKLDUploaderProcess(int argc, char** argv, const platform::Platform& platform) {
  InitAppInfo(platform.roots.executablePath);
  const std::string version = AppInfo().AppVersion;
  platform::ServiceApplicationOptions options;
  options.versionText = "KLDUploader " + version;
  options.startModules = [&platform, &version] {
    StartModules(platform);
    UpdateAppInfo([](TAppInfo& info) { info.AppId = kAppId; });
    LogLine("EXE starting, version " + version);
  };
  options.check = [&platform](std::ostream& out) { return RunInstallationCheck(platform, out); };
  options.writableFolders = [&platform] { return ServiceWritableFolders(platform.roots); };
  options.checkHelp =
      "test this installation: the configuration, the folders and the server\n"
      "             through the configured route; exit status 0 when it can work,\n"
      "             78 when the configuration is unusable, 69 when the server\n"
      "             cannot be reached";
  const int exitCode = platform::RunServiceApplication(
      argc, argv, platform, [&platform] { return std::make_unique<TKLDUploader>(platform); },
      options);
  StopModules();
  return exitCode;
}

}  // namespace kld
