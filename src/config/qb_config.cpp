/*
 * Keeps settings as an ordered name=value list with typed reads and writes, and mirrors it into a
 * registry key. Loading walks the key and its sub-keys depth first into flat, backslash-joined
 * names; saving splits each name back into a sub-key path and a value name. All registry access
 * goes through the Registry object given to the constructor.
 */
#include "config/qb_config.h"

#include "base/exceptions.h"
#include "base/text_utils.h"

namespace kld {

std::string& RegistryCompany() {
  static std::string company = "Quorbeline";
  return company;
}

TQBConfig::TQBConfig(std::string keyName, platform::Registry& registry)
    : FKeyName(std::move(keyName)), FRegistry(&registry) {}

std::string TQBConfig::ReadText(const std::string& name) const { return FEntries.Value(name); }

void TQBConfig::WriteText(const std::string& name, const std::string& value) {
  FEntries.SetValue(name, value);
}

int32_t TQBConfig::ReadNumber(const std::string& name) const {
  return ParseLeadingInteger(ReadText(name));
}

void TQBConfig::WriteNumber(const std::string& name, int32_t value) {
  WriteText(name, std::to_string(value));
}

// Reading a flag has a side effect: an absent name is stored as "F", so a later save writes it
// out.
bool TQBConfig::ReadFlag(const std::string& name) {
  if (FEntries.IndexOfName(name) < 0) WriteText(name, "F");
  return ReadText(name) == "T";
}

std::string TQBConfig::RegistryKeyPath() const {
  return "Software\\" + RegistryCompany() + "\\" + FKeyName + "\\";
}

void TQBConfig::LoadFromRegistry() {
  FEntries.Clear();
  try {
    FRegistry->OpenOrCreateKey(FRootKey, RegistryKeyPath());
  } catch (const ERegistryException&) {
    return;  // the key cannot be opened or created: no entries
  }
  LoadRegistryKey(RegistryKeyPath(), std::string());
}

// Example: a value "b" in the sub-key "a" becomes the entry "a\b=..." while keyPath ends in "a\".
void TQBConfig::LoadRegistryKey(const std::string& keyPath, const std::string& prefix) {
  for (const std::string& name : FRegistry->ValueNames(FRootKey, keyPath)) {
    const std::string value = FRegistry->ReadText(FRootKey, keyPath, name);
    FEntries.Add((prefix.empty() ? name : prefix + "\\" + name) + "=" + value);
  }
  for (const std::string& sub : FRegistry->SubKeyNames(FRootKey, keyPath))
    LoadRegistryKey(keyPath + sub + "\\", prefix.empty() ? sub : prefix + "\\" + sub);
}

void TQBConfig::SaveToRegistry() {
  for (const std::string& line : FEntries.Lines()) {
    const std::string name = TStringList::NameOf(line);
    // Example: "a\b" gives the sub-key "a\" and the value name "b"; a name ending in "\" only
    // creates its key.
    const size_t split = name.find_last_of("\\:");
    const std::string subPath = split == std::string::npos ? std::string() : name.substr(0, split + 1);
    const std::string valueName = split == std::string::npos ? name : name.substr(split + 1);
    const std::string keyPath = RegistryKeyPath() + subPath;
    FRegistry->OpenOrCreateKey(FRootKey, keyPath);
    if (!valueName.empty())
      FRegistry->WriteString(FRootKey, keyPath, valueName, TStringList::ValueOf(line));
  }
}

}  // namespace kld
