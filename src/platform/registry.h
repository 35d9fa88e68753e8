#pragma once
// The registry: two hives (the current user's and the machine's) of keys
// holding named, typed values. Key paths use "\" between key names, are
// relative to the hive ("Software\Quorbeline\KLDCONFIG\") and ignore
// leading, trailing and doubled "\"; key and value names compare without
// regard to letter case; enumeration follows stored order. On POSIX each
// hive is a ".reg" text file (posix/hive_file_registry.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kld::platform {

enum class RegistryHive { CurrentUser, LocalMachine };

enum class RegValueType { String, ExpandString, DWord, Binary, Other };

struct RegValue {
  std::string name;
  RegValueType type = RegValueType::String;
  std::string data;  // text for String/ExpandString, raw bytes for Binary/Other
  uint32_t dword = 0;
};

// The registry as the product's code sees it. Failures to read or parse a
// hive, or to write one, raise ERegistryException with the reason. Every
// member is thread-safe.
class Registry {
 public:
  virtual ~Registry() = default;
  // One value of a key; nullopt when the key or the value is missing or the
  // hive cannot be read. Never raises.
  virtual std::optional<RegValue> ReadValue(RegistryHive hive, const std::string& keyPath,
                                            const std::string& name) = 0;
  // Makes sure the key exists.
  virtual void OpenOrCreateKey(RegistryHive hive, const std::string& keyPath) = 0;
  // True when the key exists.
  virtual bool KeyExists(RegistryHive hive, const std::string& keyPath) = 0;
  // Names of the key's values ("" for the default value), in stored order;
  // empty when the key is missing.
  virtual std::vector<std::string> ValueNames(RegistryHive hive, const std::string& keyPath) = 0;
  // Names of the key's direct sub-keys, in stored order.
  virtual std::vector<std::string> SubKeyNames(RegistryHive hive, const std::string& keyPath) = 0;
  // The text of a String or ExpandString value; "" when the key or value is
  // missing. A value of any other type raises ERegistryException
  // "Invalid data type for '<name>'".
  virtual std::string ReadText(RegistryHive hive, const std::string& keyPath,
                               const std::string& name) = 0;
  // Writes a String value, creating the key when missing. A name holding a
  // line break or NUL raises ERegistryException.
  virtual void WriteString(RegistryHive hive, const std::string& keyPath,
                           const std::string& name, const std::string& value) = 0;

  // One value of a key, like ReadValue, but a hive that cannot be read or
  // parsed raises ERegistryException with the reason instead of reading as
  // one without the value. A registry that has no such failure to tell
  // keeps this default, which is ReadValue.
  virtual std::optional<RegValue> FindValue(RegistryHive hive, const std::string& keyPath,
                                            const std::string& name) {
    return ReadValue(hive, keyPath, name);
  }
};

}  // namespace kld::platform
