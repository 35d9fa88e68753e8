#pragma once
// The general key/value store: an ordered list of name=value entries with
// typed reads and writes, named after a registry key under which it can
// persist itself (HKEY_CURRENT_USER\Software\<RegistryCompany>\<key name>\).

#include <cstdint>
#include <memory>
#include <string>

#include "common/string_list.h"

namespace kld {

// The company word of the registry layout; "Quorbeline" while the process runs.
std::string& RegistryCompany();

class TQBConfig {
 public:
  explicit TQBConfig(std::string keyName);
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

  virtual void LoadFromRegistry();
  virtual void SaveToRegistry();

 private:
  std::string FKeyName;
  TStringList FEntries;
};

}  // namespace kld
