#pragma once
// The systemd unit that registers the service with the machine: its text,
// where it lives, and writing and removing it (the service installer of
// POSIX). Failures raise EOSError with the reason in the message. Private to
// posix/ and its tests.

#include <string>
#include <vector>

#include "platform/service_host.h"

namespace kld::platform {

// The unit's file name: ServiceName + ".service".
std::string SystemdUnitFileName();

// The ExecStart= value that runs the given executable: quoted when it holds
// blanks, quotes or backslashes, with "%" and "$" doubled so systemd takes
// them literally.
std::string SystemdExecStart(const std::string& executablePath);

// The ReadWritePaths= value for one folder: an absolute path (a relative
// one is taken from "/", the folder the unit runs the service in), without
// trailing "/", quoted when it holds blanks, quotes or backslashes, with "%"
// doubled.
std::string SystemdReadWritePath(const std::string& folder);

// The unit's text for the given registration: ExecStart runs its
// executable, and the file system is read-only for the service except its
// writable folders (one ReadWritePaths= line each, in the given order,
// repeated folders once).
std::string SystemdUnitText(const ServiceRegistration& registration);

// Where the unit is written, and the program that tells systemd about it.
struct SystemdUnitPlace {
  std::string folder;     // without a trailing "/"
  std::string systemctl;  // run for daemon-reload, enable and disable; "" runs nothing
};

// The place for the value of KLD_SYSTEMD_UNIT_DIR ("" when it is not set):
// that folder, and no systemctl, since the unit is not where systemd looks;
// else /etc/systemd/system, and "systemctl" (looked up in PATH) when systemd
// is the running service manager.
SystemdUnitPlace SystemdUnitPlaceFor(const std::string& unitFolderOverride, bool systemdRunning);

// True when systemd is the running service manager (/run/systemd/system
// exists).
bool SystemdIsRunning();

class SystemdUnitInstaller final : public ServiceInstaller {
 public:
  explicit SystemdUnitInstaller(SystemdUnitPlace place);

  // Folder + "/" + file name.
  std::string UnitPath() const;

  // Creates the writable folders that are missing (systemd refuses to
  // start a unit whose ReadWritePaths= names a missing one), writes the
  // unit (replacing an older one atomically) and, with a systemctl, runs
  // "daemon-reload" and "enable" for it. Returns the unit's path.
  std::string Install(const ServiceRegistration& registration) override;
  // Removes the unit; with a systemctl, disables it first and runs
  // "daemon-reload" after. Raises EOSError when it is not installed. Returns
  // the unit's path.
  std::string Uninstall() override;

 private:
  // Runs systemctl with the arguments and waits for it; raises EOSError
  // unless it ends with exit code 0.
  void RunSystemctl(const std::vector<std::string>& arguments) const;

  const SystemdUnitPlace FPlace;
};

}  // namespace kld::platform
