#pragma once
// The registry over ".reg" text files, one per hive: "Windows Registry
// Editor Version 5.00", [Key\Path] sections, "name"="text", dword:, hex:,
// hex(2): values, UTF-8 (posix/reg_file.h has the details). Every call reads
// the hive's file afresh; every change rewrites it atomically, creating its
// folder when needed. A missing file is an empty hive. Calls on one object
// are serialised. Private to posix/ and its tests.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace kld::platform {

class RegFile;

// The folders that hold the hive files "user.reg" (HKEY_CURRENT_USER) and
// "machine.reg" (HKEY_LOCAL_MACHINE). They need not exist.
struct RegistryFolders {
  std::string currentUser;
  std::string localMachine;
};

// The values of the environment variables that place the hives; "" for a
// variable that is not set.
struct RegistryEnvironment {
  std::string registryDir;    // KLD_REGISTRY_DIR
  std::string xdgConfigHome;  // XDG_CONFIG_HOME
  std::string home;           // HOME, or the account's home folder
};

// Where the hives live: both in KLD_REGISTRY_DIR when it is set; else the
// user's hive in ${XDG_CONFIG_HOME:-$HOME/.config}/klduploader and the
// machine's in /etc/klduploader. Without trailing "/".
RegistryFolders RegistryFoldersFor(const RegistryEnvironment& environment);

class HiveFileRegistry final : public Registry {
 public:
  explicit HiveFileRegistry(RegistryFolders folders);

  // The path of a hive's file.
  std::string HiveFile(RegistryHive hive) const;

  std::optional<RegValue> ReadValue(RegistryHive hive, const std::string& keyPath,
                                    const std::string& name) override;
  std::optional<RegValue> FindValue(RegistryHive hive, const std::string& keyPath,
                                    const std::string& name) override;
  void OpenOrCreateKey(RegistryHive hive, const std::string& keyPath) override;
  bool KeyExists(RegistryHive hive, const std::string& keyPath) override;
  std::vector<std::string> ValueNames(RegistryHive hive, const std::string& keyPath) override;
  std::vector<std::string> SubKeyNames(RegistryHive hive, const std::string& keyPath) override;
  std::string ReadText(RegistryHive hive, const std::string& keyPath,
                       const std::string& name) override;
  void WriteString(RegistryHive hive, const std::string& keyPath, const std::string& name,
                   const std::string& value) override;

 private:
  const std::string& Folder(RegistryHive hive) const;
  // The hive's content; raises ERegistryException naming the file when it
  // cannot be read or parsed.
  RegFile Load(RegistryHive hive) const;
  void Save(RegistryHive hive, const RegFile& content) const;

  const RegistryFolders FFolders;
  std::mutex FLock;
};

}  // namespace kld::platform
