#pragma once
// The registry of the running Windows system behind the Registry interface:
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, opened for each call and closed
// after it. String values are written as REG_SZ; reads report every value
// kind the system stores. The system serialises concurrent calls itself.
// Private to win32/ and its tests.

#include "platform/registry.h"

namespace kld::platform {

class WindowsRegistry final : public Registry {
 public:
  // A value that cannot be read because the key or the value is missing
  // reads as missing; any other failure of the system raises
  // ERegistryException with the system's reason.
  std::optional<RegValue> FindValue(RegistryHive hive, const std::string& keyPath,
                                    const std::string& name) override;
  std::optional<RegValue> ReadValue(RegistryHive hive, const std::string& keyPath,
                                    const std::string& name) override;
  void OpenOrCreateKey(RegistryHive hive, const std::string& keyPath) override;
  bool KeyExists(RegistryHive hive, const std::string& keyPath) override;
  std::vector<std::string> ValueNames(RegistryHive hive, const std::string& keyPath) override;
  std::vector<std::string> SubKeyNames(RegistryHive hive, const std::string& keyPath) override;
  std::string ReadText(RegistryHive hive, const std::string& keyPath,
                       const std::string& name) override;
  void WriteString(RegistryHive hive, const std::string& keyPath, const std::string& name,
                   const std::string& value) override;

  // Removes the key with everything below it; nothing when it is missing.
  // For tests, which clean up the keys they made.
  void DeleteKeyTree(RegistryHive hive, const std::string& keyPath);
};

}  // namespace kld::platform
