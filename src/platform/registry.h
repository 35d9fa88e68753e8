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

// The path of a hive's file.
std::string RegistryHiveFile(RegistryHive hive);

// One value of a key; nullopt when the key or the value is missing or the
// hive cannot be read.
std::optional<RegValue> ReadRegistryValue(RegistryHive hive, const std::string& keyPath,
                                          const std::string& name);

}  // namespace kld::platform
