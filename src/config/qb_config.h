#pragma once
// The general key/value store: an ordered list of name=value entries with
// typed reads and writes, named after a registry key under which it can
// persist itself (HKEY_CURRENT_USER\Software\<RegistryCompany>\<key name>\).

#include <cstdint>
#include <memory>
#include <string>

#include "base/string_list.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace kld {

// The company word of the registry layout; "Quorbeline" while the process runs.
std::string& RegistryCompany();

class TQBConfig {
 public:
  // The store persists itself in registry, which must outlive it.
  explicit TQBConfig(std::string keyName,
                     platform::Registry& registry = platform::SystemPlatform().registry);
  virtual ~TQBConfig() = default;

  const std::string& KeyName() const { return FKeyName; }
  TStringList& Entries() { return FEntries; }
  const TStringList& Entries() const { return FEntries; }

  std::string ReadText(const std::string& name) const;
  void WriteText(const std::string& name, const std::string& value);
  int32_t ReadNumber(const std::string& name) const;
  void WriteNumber(const std::string& name, int32_t value);
  // Appends name=F when absent; true only for the value "T".
  bool ReadFlag(const std::string& name);

  // Replaces the entries with the values of the store's key and of every
  // key below it, depth first (a key's values, then its sub-keys); names
  // below the store's key become "sub\key\name". A key that cannot be
  // opened or created gives no entries; a value that is not text raises
  // ERegistryException, keeping the entries read so far.
  virtual void LoadFromRegistry();
  // Writes each entry, in order, as a string value; the part of its name up
  // to the last "\" or ":" names the sub-key. Raises ERegistryException on
  // the first value that cannot be written.
  virtual void SaveToRegistry();

  // "Software\<RegistryCompany>\<key name>\".
  std::string RegistryKeyPath() const;

 private:
  void LoadRegistryKey(const std::string& keyPath, const std::string& prefix);

  std::string FKeyName;
  TStringList FEntries;
  platform::RegistryHive FRootKey = platform::RegistryHive::CurrentUser;
  platform::Registry* FRegistry;
};

}  // namespace kld
