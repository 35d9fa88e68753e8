#pragma once
// The systemd unit that registers the service with the machine: its text,
// where it lives, and writing/removing it. Failures raise EOSError with the
// reason in the message.

#include <string>

namespace kld::platform {

// The unit's file name: ServiceName + ".service".
std::string SystemdUnitFileName();

// The folder that holds the unit: the environment variable
// KLD_SYSTEMD_UNIT_DIR when it is set and not empty, else
// /etc/systemd/system. No trailing "/".
std::string SystemdUnitFolder();

// Folder + "/" + file name.
std::string SystemdUnitPath();

// True when systemd is the running service manager (/run/systemd/system
// exists) and KLD_SYSTEMD_UNIT_DIR does not redirect the unit: only then are
// systemctl commands run.
bool ShouldRunSystemctl();

// The ExecStart= value that runs the given executable: quoted when it holds
// blanks, quotes or backslashes, with "%" and "$" doubled so systemd takes
// them literally.
std::string SystemdExecStart(const std::string& executablePath);

// The unit's text for the given executable.
std::string SystemdUnitText(const std::string& executablePath);

// Writes the unit (replacing an older one atomically) and, when
// ShouldRunSystemctl(), runs "systemctl daemon-reload" and
// "systemctl enable" for it. Returns the unit's path.
std::string InstallSystemdUnit(const std::string& executablePath);

// Removes the unit; when ShouldRunSystemctl(), disables it first and runs
// "systemctl daemon-reload" after. Raises EOSError when it is not installed.
// Returns the unit's path.
std::string UninstallSystemdUnit();

}  // namespace kld::platform
