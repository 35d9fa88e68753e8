#pragma once
// The registry layer: two hives, each one ".reg" export-format text file
// ("Windows Registry Editor Version 5.00", [Key\Path] sections, "name"="text",
// dword:, hex:, hex(2): values), UTF-8, rewritten atomically. HKEY_CURRENT_USER
// is ${XDG_CONFIG_HOME:-$HOME/.config}/klduploader/user.reg, HKEY_LOCAL_MACHINE
// /etc/klduploader/machine.reg; KLD_REGISTRY_DIR replaces both folders. Key
// and value names compare without regard to letter case; enumeration follows
// file order; a missing file is an empty hive. Key paths use "\" between key
// names, as in the files.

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

// The registry as the product's code sees it. Key paths are relative to the
// hive ("Software\Quorbeline\KLDCONFIG\"); leading, trailing and doubled
// "\" are ignored. Failures to read or parse a hive, or to write one, raise
// ERegistryException with the reason. Every member is thread-safe.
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
};

// The path of a hive's file.
std::string RegistryHiveFile(RegistryHive hive);

// One value of a key; nullopt when the key or the value is missing or the
// hive cannot be read.
std::optional<RegValue> ReadRegistryValue(RegistryHive hive, const std::string& keyPath,
                                          const std::string& name);

// The operations of the settings store. Key paths are relative to the hive
// ("Software\Quorbeline\KLDCONFIG\"); leading, trailing and doubled "\" are
// ignored. Each call reads the hive file afresh; a write rewrites it
// atomically (temporary file in the same folder, then rename), creating the
// folder when needed. Calls of this process are serialised. Failures to read
// or parse an existing hive file, or to write one, raise ERegistryException
// with the file name and the reason.

// Makes sure the key exists, adding a section for it when it has none.
void OpenOrCreateRegistryKey(RegistryHive hive, const std::string& keyPath);
// True when the key exists (its own section or a deeper one).
bool RegistryKeyExists(RegistryHive hive, const std::string& keyPath);
// Names of the key's values ("" for the default value), in file order;
// empty when the key is missing.
std::vector<std::string> RegistryValueNames(RegistryHive hive, const std::string& keyPath);
// Names of the key's direct sub-keys, in the order they first appear.
std::vector<std::string> RegistrySubKeyNames(RegistryHive hive, const std::string& keyPath);
// The text of a String or ExpandString value; "" when the key or value is
// missing. A value of any other type raises ERegistryException
// "Invalid data type for '<name>'".
std::string ReadRegistryText(RegistryHive hive, const std::string& keyPath, const std::string& name);
// Writes a String value, creating the key when missing. A name holding a
// line break or NUL raises ERegistryException.
void WriteRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& name,
                         const std::string& value);

}  // namespace kld::platform
