/*
 * Turns the checked version into at most two runs of the updater found in ExecutableFolder, made
 * through the given launcher and logged for sender; OnNewestVersion applies IsNewVersion and calls
 * LaunchUpdater only for a new version.
 */
#include "reporting/updater_launch.h"


namespace kld {

std::string UpdaterFileName() { return std::string("vi_razoderoderid") + platform::ProgramSuffix; }

bool IsNewVersion(const std::string& version, const std::string& appVersion) {
  return version != "BLOCKED" && version != "UNKNOWN" && !version.empty() && version != appVersion;
}

void OnNewestVersion(const std::string& version, const TUpdaterSettings& settings,
                     platform::ProgramLauncher& launcher, std::stop_token stop,
                     const TObject* sender, TSessionLog& log) {
  log.LogFor(sender, "Newest version is " + version);
  if (!IsNewVersion(version, settings.AppVersion)) return;
  log.LogLine("upgrading from " + settings.AppVersion + " to " + version);
  LaunchUpdater(settings, launcher, std::move(stop), sender, log);
}

void LaunchUpdater(const TUpdaterSettings& settings, platform::ProgramLauncher& launcher,
                   std::stop_token stop, const TObject* sender, TSessionLog& log) {
  log.LogFor(sender, "calling updater...");
  // ExecutableFolder is concatenated directly, so it must already end in the path delimiter.
  const std::string updater = settings.ExecutableFolder + UpdaterFileName();
  if (!launcher.RunAndWait({updater}, kUpdaterWaitLimit, stop)) {
    log.LogFor(sender, updater + " is still running; not waiting for it any longer.");
  }
  // The second launch is skipped on a stop, but not when the first run was merely left running
  // after kUpdaterWaitLimit.
  if (stop.stop_requested()) return;
  const std::string& name = !settings.DisplayName.empty() ? settings.DisplayName : settings.ServiceName;
  launcher.ShellOpen(updater, settings.AppId + " " + name);
  log.LogFor(sender, updater + " executed.");
}

}  // namespace kld
