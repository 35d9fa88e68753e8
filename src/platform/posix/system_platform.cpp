// The bundle of the running POSIX system.

#include "platform/platform.h"
#include "platform/process_info.h"
#include "platform/service_host.h"
#include "platform/systemd_unit.h"

namespace kld::platform {
namespace {

class HiveFileRegistry : public Registry {
 public:
  std::optional<RegValue> ReadValue(RegistryHive hive, const std::string& keyPath,
                                    const std::string& name) override {
    return ReadRegistryValue(hive, keyPath, name);
  }
  void OpenOrCreateKey(RegistryHive hive, const std::string& keyPath) override {
    OpenOrCreateRegistryKey(hive, keyPath);
  }
  bool KeyExists(RegistryHive hive, const std::string& keyPath) override {
    return RegistryKeyExists(hive, keyPath);
  }
  std::vector<std::string> ValueNames(RegistryHive hive, const std::string& keyPath) override {
    return RegistryValueNames(hive, keyPath);
  }
  std::vector<std::string> SubKeyNames(RegistryHive hive, const std::string& keyPath) override {
    return RegistrySubKeyNames(hive, keyPath);
  }
  std::string ReadText(RegistryHive hive, const std::string& keyPath,
                       const std::string& name) override {
    return ReadRegistryText(hive, keyPath, name);
  }
  void WriteString(RegistryHive hive, const std::string& keyPath, const std::string& name,
                   const std::string& value) override {
    WriteRegistryString(hive, keyPath, name, value);
  }
};

class SystemdUnitInstaller : public ServiceInstaller {
 public:
  std::string Install(const std::string& executablePath) override {
    return InstallSystemdUnit(executablePath);
  }
  std::string Uninstall() override { return UninstallSystemdUnit(); }
};

}  // namespace

Platform SystemPlatform() {
  static HiveFileRegistry registry;
  static SystemdUnitInstaller installer;
  return Platform{SystemClock(),   SystemMachineInfo(), SystemEventLog(),
                  SystemStatusReporter(), registry,   installer,
                  FileSystemRoots{ExecutablePath()}};
}

}  // namespace kld::platform
