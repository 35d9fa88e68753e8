#include "service/program_entry.h"

#include "common/session_log.h"
#include "config/lorva_config.h"
#include "config/qb_config.h"
#include "platform/process_info.h"
#include "platform/service_host.h"
#include "common/app_info.h"
#include "service/kld_uploader.h"

namespace kld {
namespace {

constexpr const char* kAppId = "vodizedazadad2";

void StartModules() {
  InitAppInfo(platform::ExecutablePath());
  BeginLogSession(platform::SystemClock(), platform::FileSystemRoots{platform::ExecutablePath()});
  try {
    LoadConfig(ConfigFileName(platform::FileSystemRoots{platform::ExecutablePath()}));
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

int RunKLDUploaderProcess(int argc, char** argv) {
  StartModules();
  UpdateAppInfo([](TAppInfo& info) { info.AppId = kAppId; });
  LogLine("EXE starting, version " + AppInfo().AppVersion);
  platform::ServiceApplicationOptions options;
  options.versionText = "KLDUploader " + AppInfo().AppVersion;
  const int exitCode = platform::RunServiceApplication(
      argc, argv, [] { return std::make_unique<TKLDUploader>(); }, options);
  StopModules();
  return exitCode;
}

}  // namespace kld
