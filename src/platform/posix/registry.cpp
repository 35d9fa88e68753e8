// The registry over ".reg" text files: one file per hive, read for every
// call and rewritten atomically for every change.

#include "platform/registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/exceptions.h"
#include "platform/files.h"
#include "platform/posix/os_calls.h"
#include "platform/reg_file.h"

namespace kld::platform {

namespace {

// One process-wide mutex serialises every load, change and save, so two threads cannot lose each
// other's changes; it has no effect on other processes.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string HomeFolder() {
  // An unset or empty HOME falls back to the password entry, and then to "/".
  const std::string home = EnvText("HOME");
  if (!home.empty()) return home;
  const passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? std::string(entry->pw_dir) : std::string("/");
}

std::string HiveFolder(RegistryHive hive) {
  const std::string overridden = EnvText("KLD_REGISTRY_DIR");
  // One override folder holds both hives, which differ only by their file names.
  if (!overridden.empty()) return WithoutTrailingSlashes(overridden);
  if (hive == RegistryHive::LocalMachine) return "/etc/klduploader";
  const std::string config = EnvText("XDG_CONFIG_HOME");
  // Example: with XDG_CONFIG_HOME unset and HOME=/home/a, the result is
  // /home/a/.config/klduploader.
  return WithoutTrailingSlashes(config.empty() ? HomeFolder() + "/.config" : config) + "/klduploader";
}

std::string RootName(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

void CheckName(const std::string& name) {
  // The explicit length puts the NUL into the set, which a plain literal would end at; any of
  // these characters would break a name's line in the file.
  if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw ERegistryException("Invalid registry name '" + name + "': line breaks are not allowed");
}

std::string FullKeyPath(RegistryHive hive, const std::string& keyPath) {
  CheckName(keyPath);
  const std::string relative = NormalizeKeyPath(keyPath);
  // Example: "Software\\Quorbeline\\" becomes "HKEY_CURRENT_USER\\Software\\Quorbeline"; an empty
  // path gives the root name alone.
  return relative.empty() ? RootName(hive) : RootName(hive) + "\\" + relative;
}

RegFile LoadHive(RegistryHive hive) {
  const std::string file = RegistryHiveFile(hive);
  // A missing file reads as an empty hive, so the first write creates it.
  if (!StatPath(file)) return RegFile();
  std::string text;
  try {
    text = ReadWholeFile(file);
  } catch (const Exception& e) {
    throw ERegistryException("Cannot read registry file " + file + ": " + e.Message());
  }
  try {
    return RegFile::Parse(text);
  } catch (const ERegistryException& e) {
    throw ERegistryException("Registry file " + file + " is malformed: " + e.Message());
  }
}

[[noreturn]] void FailWrite(const std::string& target, const std::string& reason) {
  throw ERegistryException("Cannot write registry file " + target + ": " + reason);
}

void MakeFolders(const std::string& folder, const std::string& target) {
  if (folder.empty() || DirectoryExists(folder)) return;
  const size_t slash = folder.rfind('/');
  // Parents are created first, from the outermost down.
  if (slash != std::string::npos && slash > 0) MakeFolders(folder.substr(0, slash), target);
  const SysCallIntResult made = posix::MakeDirectory(folder, 0755);
  // A failed call is accepted when the folder exists afterwards, for example when another process
  // made it in between.
  if (!made.Ok() && !DirectoryExists(folder))
    FailWrite(target, "cannot create folder " + folder + ": " + made.Text());
}

// The user's hive may hold passwords, so a new one is private to its owner;
// an existing file keeps its permissions.
int ModeFor(RegistryHive hive, const std::string& file) {
  struct stat st {};
  // An existing file keeps all of its permission bits, special bits included.
  if (::stat(file.c_str(), &st) == 0) return static_cast<int>(st.st_mode & 07777);
  return hive == RegistryHive::CurrentUser ? 0600 : 0644;
}

void SaveHive(RegistryHive hive, const RegFile& content) {
  const std::string file = RegistryHiveFile(hive);
  MakeFolders(HiveFolder(hive), file);
  const SysCallIntResult written = WriteFileAtomically(file, content.Text(), ModeFor(hive, file));
  if (!written.Ok()) FailWrite(file, written.Text());
}

RegValue ToRegValue(const RegFileValue& value) {
  RegValue out;
  out.name = value.name;
  out.data = value.data;
  switch (value.type) {
    case kRegSz: out.type = RegValueType::String; break;
    case kRegExpandSz: out.type = RegValueType::ExpandString; break;
    case kRegBinary: out.type = RegValueType::Binary; break;
    case kRegDword:
      // A dword of any other length becomes Other and is not decoded; the loop runs from the last
      // byte, so 78 56 34 12 gives 0x12345678.
      out.type = value.data.size() == 4 ? RegValueType::DWord : RegValueType::Other;
      for (size_t i = value.data.size(); i-- > 0 && out.type == RegValueType::DWord;)
        out.dword = (out.dword << 8) | static_cast<unsigned char>(value.data[i]);
      break;
    // Multi-strings, REG_NONE and unknown numbers keep their raw bytes in data.
    default: out.type = RegValueType::Other; break;
  }
  return out;
}

const RegFileValue* FindValue(const RegFile& content, const std::string& key, const std::string& name) {
  const RegFileKey* found = content.FindKey(key);
  return found ? RegFile::FindValue(*found, name) : nullptr;
}

}  // namespace

std::string RegistryHiveFile(RegistryHive hive) {
  return HiveFolder(hive) + (hive == RegistryHive::LocalMachine ? "/machine.reg" : "/user.reg");
}

std::optional<RegValue> ReadRegistryValue(RegistryHive hive, const std::string& keyPath,
                                          const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // Any failure here, a malformed hive or an invalid key name included, reads as an absent value;
  // the other calls raise instead.
  try {
    const RegFile content = LoadHive(hive);
    const RegFileValue* value = FindValue(content, FullKeyPath(hive, keyPath), name);
    if (value) return ToRegValue(*value);
  } catch (const Exception&) {
    // An unreadable hive reads as one without the value.
  }
  return std::nullopt;
}

void OpenOrCreateRegistryKey(RegistryHive hive, const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const std::string key = FullKeyPath(hive, keyPath);
  RegFile content = LoadHive(hive);
  // Implicit keys count as existing, so no section is added and the file is not rewritten.
  if (content.KeyExists(key)) return;
  content.FindOrAddKey(key);
  SaveHive(hive, content);
}

bool RegistryKeyExists(RegistryHive hive, const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return LoadHive(hive).KeyExists(FullKeyPath(hive, keyPath));
}

std::vector<std::string> RegistryValueNames(RegistryHive hive, const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const RegFile content = LoadHive(hive);
  std::vector<std::string> names;
  // A key that exists only through deeper sections has no values.
  if (const RegFileKey* key = content.FindKey(FullKeyPath(hive, keyPath)))
    for (const RegFileValue& value : key->values) names.push_back(value.name);
  return names;
}

std::vector<std::string> RegistrySubKeyNames(RegistryHive hive, const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return LoadHive(hive).SubKeyNames(FullKeyPath(hive, keyPath));
}

std::string ReadRegistryText(RegistryHive hive, const std::string& keyPath, const std::string& name) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const RegFile content = LoadHive(hive);
  const RegFileValue* value = FindValue(content, FullKeyPath(hive, keyPath), name);
  // A missing value reads the same as an empty string.
  if (!value) return std::string();
  // Example: a dword value raises here instead of being converted.
  if (value->type != kRegSz && value->type != kRegExpandSz)
    throw ERegistryException("Invalid data type for '" + name + "'");
  return value->data;
}

void WriteRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& name,
                         const std::string& value) {
  CheckName(name);
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const std::string key = FullKeyPath(hive, keyPath);
  RegFile content = LoadHive(hive);
  // Any earlier value of that name is replaced, whatever its type.
  RegFile::SetValue(content.FindOrAddKey(key), RegFileValue{name, kRegSz, value});
  SaveHive(hive, content);
}

}  // namespace kld::platform
