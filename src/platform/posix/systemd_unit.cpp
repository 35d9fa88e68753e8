/*
 * Builds the systemd unit that runs the service and installs or removes it. The unit text is a
 * fixed template whose ExecStart placeholder is replaced by the escaped executable path.
 * SystemdUnitPlaceFor chooses the folder and whether systemctl is run. Install writes the file
 * atomically and then runs daemon-reload and enable. Uninstall disables the unit, removes the file
 * and reloads. RunSystemctl does nothing when no systemctl was chosen, and every failure raises
 * EOSError.
 */
#include "platform/posix/systemd_unit.h"

#include <sys/wait.h>

#include <vector>

#include "base/exceptions.h"
#include "base/text_utils.h"
#include "platform/files.h"
#include "platform/posix/os_calls.h"
#include "platform/posix/spawn.h"

namespace kld::platform {

namespace {

const char* const DefaultUnitFolder = "/etc/systemd/system";
const char* const ExecStartPlaceholder = "@KLD_EXEC_START@";

// Kept equal to packaging/KLDUploader.service.in (a test compares them).
const char* const UnitTemplate = R"(# KLDUploader: unattended upload service for dictations.
# "klduploader INSTALL" writes this unit with ExecStart filled in.

[Unit]
Description=KLDUploader
After=network.target

[Service]
Type=notify
ExecStart=@KLD_EXEC_START@
User=root
# The service hands over to its updater, which stops the service, replaces
# it and starts it again. Stopping the service ends its own process only, so
# the updater it started lives on.
KillMode=process
# A start that fails for its configuration (the file missing or malformed,
# the server URL empty or invalid, a folder that cannot be used) ends the
# process with 78 (EX_CONFIG): a restart cannot mend that, so systemd shows
# the failure instead of restarting, and writing an error report, every 30
# seconds. Any other failure ends it with another non-zero code; waiting 30
# seconds before the restart keeps retrying without flooding the logs.
Restart=on-failure
RestartSec=30
RestartPreventExitStatus=78
# A stop ends every socket wait within 2 seconds, the service waits at most
# 5 seconds for its worker threads, and a file move or a log archiving in
# progress finishes first (a few seconds for a large file): 30 seconds
# leave room for all of it on a busy machine before systemd kills it.
TimeoutStopSec=30

[Install]
WantedBy=multi-user.target
)";

// Any of these characters makes SystemdExecStart wrap the path in quotes.
bool NeedsQuotes(const std::string& path) {
  return path.find_first_of(" \t\n\"'\\") != std::string::npos;
}

// The joined text only appears in error messages; the spawn receives the separate words.
std::string JoinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

std::string SystemdUnitFileName() { return std::string(ServiceName) + ".service"; }

SystemdUnitPlace SystemdUnitPlaceFor(const std::string& unitFolderOverride, bool systemdRunning) {
  // systemctl is named only for the default folder on a machine where systemd runs; an override
  // folder never gets one.
  if (unitFolderOverride.empty()) return {DefaultUnitFolder, systemdRunning ? "systemctl" : ""};
  std::string folder = unitFolderOverride;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return {folder, ""};
}

// This is true exactly when the directory /run/systemd/system exists.
bool SystemdIsRunning() { return DirectoryExists("/run/systemd/system"); }

std::string SystemdExecStart(const std::string& executablePath) {
  // Doubling comes first, so "/opt/a%b$c" becomes "/opt/a%%b$$c" and is returned unquoted.
  // "/opt/my app" becomes "\"/opt/my app\"". Backslashes are doubled before quotes are escaped so
  // that the added backslashes are not doubled again.
  std::string text = ReplaceAll(ReplaceAll(executablePath, "%", "%%"), "$", "$$");
  if (!NeedsQuotes(text)) return text;
  text = ReplaceAll(text, "\\", "\\\\");
  text = ReplaceAll(text, "\"", "\\\"");
  text = ReplaceAll(text, "\n", "\\n");
  text = ReplaceAll(text, "\t", "\\t");
  return "\"" + text + "\"";
}

std::string SystemdUnitText(const std::string& executablePath) {
  return ReplaceAll(UnitTemplate, ExecStartPlaceholder, SystemdExecStart(executablePath));
}

SystemdUnitInstaller::SystemdUnitInstaller(SystemdUnitPlace place) : FPlace(std::move(place)) {}

std::string SystemdUnitInstaller::UnitPath() const {
  // The folder carries no trailing "/", so exactly one separator appears.
  return FPlace.folder + "/" + SystemdUnitFileName();
}

std::string SystemdUnitInstaller::Install(const std::string& executablePath) {
  // An empty path raises before any file is written.
  if (executablePath.empty()) throw EOSError("the executable's path is unknown");
  const std::string path = UnitPath();
  // An atomic write replaces an older unit without ever leaving a half-written file; the mode lets
  // every user read it.
  const SysCallIntResult written = WriteFileAtomically(path, SystemdUnitText(executablePath), 0644);
  if (!written.Ok()) throw EOSError("cannot write " + path + ": " + written.Text());
  // The reload comes before enable so that systemd has read the new file when it is enabled.
  RunSystemctl({"daemon-reload"});
  RunSystemctl({"enable", SystemdUnitFileName()});
  return path;
}

std::string SystemdUnitInstaller::Uninstall() {
  const std::string path = UnitPath();
  if (!StatPath(path)) throw EOSError("not installed (" + path + " not found)");
  // The disable runs while the file is still in place; the reload after the unlink makes systemd
  // forget the unit.
  RunSystemctl({"disable", SystemdUnitFileName()});
  const SysCallIntResult removed = posix::Unlink(path);
  if (!removed.Ok()) throw EOSError("cannot remove " + path + ": " + removed.Text());
  RunSystemctl({"daemon-reload"});
  return path;
}

// No shell, and the spawn routine's clean signal state: the service's
// blocked stop signals must not stay blocked in systemctl.
void SystemdUnitInstaller::RunSystemctl(const std::vector<std::string>& arguments) const {
  if (FPlace.systemctl.empty()) return;
  std::vector<std::string> words{FPlace.systemctl};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const std::string command = JoinWords(words);
  // The argument vector is passed as is, with no shell, so the arguments are not reinterpreted.
  const SysCallResult<pid_t> started = posix::SpawnProgram(words);
  if (!started.Ok()) throw EOSError("cannot run " + command + ": " + started.Text());
  const SysCallIntResult waited = posix::WaitForProcess(started.returnValue);
  if (!waited.Ok()) throw EOSError("cannot wait for " + command + ": " + waited.Text());
  const int status = waited.returnValue;
  // An exit with a non-zero code, or an end by a signal, raises with the raw wait status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw EOSError(command + " failed (status " + std::to_string(status) + ")");
  }
}

}  // namespace kld::platform
