#pragma once
// The reaction to the update check's answer: when the server names a version
// other than the running one, the external updater program beside the
// executable is started, first on its own (waited for, within limits), then
// a second time with the application's identifier and the service's display
// name, without waiting. The service itself neither downloads nor installs
// anything.

#include <chrono>
#include <stop_token>
#include <string>

#include "base/tobject.h"
#include "common/session_log.h"
#include "platform/process.h"

namespace kld {

// The updater's file name: "vi_razoderoderid" + the platform's suffix for
// programs (".exe" on Windows, none on Linux).
std::string UpdaterFileName();

struct TUpdaterSettings {
  std::string ExecutableFolder;  // ending in PathDelim; the updater lies there
  std::string AppVersion;        // the running version
  std::string AppId;
  std::string DisplayName;       // the service's display name
  std::string ServiceName;       // named to the updater when DisplayName is empty
};

// The longest wait for the updater's first run.
constexpr std::chrono::minutes kUpdaterWaitLimit{10};

// True when version names an upgrade: not "BLOCKED", "UNKNOWN" or empty, and
// not the running version. Texts compare exactly; no version order is
// computed, so a lower version counts too.
bool IsNewVersion(const std::string& version, const std::string& appVersion);

// Logs "Newest version is " + version for sender; for a new version logs
// "upgrading from " + AppVersion + " to " + version and launches the updater.
void OnNewestVersion(const std::string& version, const TUpdaterSettings& settings,
                     platform::ProgramLauncher& launcher, std::stop_token stop, const TObject* sender,
                     TSessionLog& log);

// Logs "calling updater...", runs the updater alone with the service's
// standard input, its output read and thrown away, and waits for it (at most
// kUpdaterWaitLimit, or until a stop); logs when it was left running; unless
// a stop was requested, starts it again through the shell "open" with AppId
// + " " + the display name and logs the updater path + " executed.".
void LaunchUpdater(const TUpdaterSettings& settings, platform::ProgramLauncher& launcher,
                   std::stop_token stop,
                   const TObject* sender, TSessionLog& log);

}  // namespace kld
