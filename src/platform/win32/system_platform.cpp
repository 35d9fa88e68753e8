// The bundle of the running Windows system.

#include "platform/win32/windows_api.h"

#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "platform/process_info.h"
#include "platform/win32/scm_installer.h"
#include "platform/win32/windows_registry.h"

namespace kld::platform {
namespace {

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// The parts of the running system that hold state, made on first use.
struct SystemParts {
  WindowsRegistry registry;
  std::unique_ptr<MachineInfo> machine = NewSystemMachineInfo(registry, SystemEventLog());
  ScmServiceInstaller installer;
  FileSystemRoots roots{ExecutablePath()};
  ServerOverrides servers{EnvText("KLD_UPDATE_URL"), EnvText("KLD_ERRORREPORT_URL")};
};

// Never destroyed: detached threads may still use the parts while the
// process exits.
SystemParts& Parts() {
  static SystemParts* const parts = new SystemParts;
  return *parts;
}

}  // namespace

Platform SystemPlatform() {
  SystemParts& parts = Parts();
  return Platform{SystemClock(),   *parts.machine, SystemEventLog(), SystemStatusReporter(),
                  parts.registry,  parts.installer, parts.roots,     MainQueue(),
                  SystemProgramLauncher(), parts.servers};
}

const MachineInfo& SystemMachineInfo() { return *Parts().machine; }

}  // namespace kld::platform
