// The bundle of the running Windows system.

#include "platform/win32/windows_api.h"

#include <memory>

#include "platform/platform.h"
#include "platform/process_info.h"
#include "platform/win32/scm_installer.h"
#include "platform/win32/windows_registry.h"

namespace kld::platform {
namespace {

// The parts of the running system that hold state, made on first use.
struct SystemParts {
  WindowsRegistry registry;
  std::unique_ptr<MachineInfo> machine = NewSystemMachineInfo(registry, SystemEventLog());
  ScmServiceInstaller installer;
  FileSystemRoots roots{ExecutablePath()};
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
  return Platform{SystemClock(),  *parts.machine, SystemEventLog(), SystemStatusReporter(),
                  parts.registry, parts.installer, parts.roots};
}

const MachineInfo& SystemMachineInfo() { return *Parts().machine; }

}  // namespace kld::platform
