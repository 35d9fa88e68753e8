#pragma once
// Registers the service with the service control manager and removes it:
// the service installer of Windows. Private to win32/ and its tests.

#include <string>

#include "platform/service_host.h"

namespace kld::platform {

// Where the manager keeps a service's registration, for the installer's
// one-line result: "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\"
// + the service's name.
std::string ServiceRegistrationKey();

// The command line the manager runs: the executable's path, quoted when it
// holds a blank.
std::string ServiceCommandLine(const std::string& executablePath);

class ScmServiceInstaller final : public ServiceInstaller {
 public:
  // CreateService: ServiceName as name and display name, an own-process
  // Win32 service that is not interactive, automatic start, normal error
  // severity, no load-order group and no dependencies, the local system
  // account. The writable folders are not needed: the manager does not
  // confine the service's files. Raises EOSError with the system's reason
  // (for example when the service exists already or the caller lacks the
  // rights).
  std::string Install(const ServiceRegistration& registration) override;
  // DeleteService; the manager removes the service once it has stopped.
  // Raises EOSError with the system's reason (for example when it is not
  // installed).
  std::string Uninstall() override;
};

}  // namespace kld::platform
