// The bundle of the running POSIX system.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/platform.h"
#include "platform/posix/hive_file_registry.h"
#include "platform/posix/systemd_unit.h"
#include "platform/process_info.h"

namespace kld::platform {
namespace {

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// HOME, or the home folder of the account when HOME is not set.
std::string HomeFolder() {
  const std::string home = EnvText("HOME");
  if (!home.empty()) return home;
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? std::string(entry->pw_dir) : std::string("/");
}

RegistryEnvironment ReadRegistryEnvironment() {
  return {EnvText("KLD_REGISTRY_DIR"), EnvText("XDG_CONFIG_HOME"), HomeFolder()};
}

// The parts of the running system that hold state, made on first use.
struct SystemParts {
  HiveFileRegistry registry{RegistryFoldersFor(ReadRegistryEnvironment())};
  std::unique_ptr<MachineInfo> machine = NewSystemMachineInfo(registry, SystemEventLog());
  SystemdUnitInstaller installer{
      SystemdUnitPlaceFor(EnvText("KLD_SYSTEMD_UNIT_DIR"), SystemdIsRunning())};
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
