/*
 * Implements the registry interface on top of one hive text file per hive. Each public call takes
 * FLock, turns the caller's key path into a full path under the hive's root name, and loads the
 * file into a RegFile. It then answers from that RegFile, or changes it and writes it back through
 * Save. Nothing is cached between calls. RegFile does the key matching and the text output.
 */
#include "platform/posix/hive_file_registry.h"

#include <sys/stat.h>

#include "base/exceptions.h"
#include "platform/files.h"
#include "platform/posix/os_calls.h"
#include "platform/posix/reg_file.h"

namespace kld::platform {

namespace {

// Keeps one "/" so the root folder stays "/"; "/home/u//" becomes "/home/u".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string RootName(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The search string is built with length 3 so that NUL is one of the characters looked for; CR, LF
// or NUL would break the line-based hive text.
void CheckName(const std::string& name) {
  if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw ERegistryException("Invalid registry name '" + name + "': line breaks are not allowed");
}

// Example: CurrentUser with "\Software\X\" normalises to "Software\X" and gives
// "HKEY_CURRENT_USER\Software\X"; an empty path gives the root name alone.
std::string FullKeyPath(RegistryHive hive, const std::string& keyPath) {
  CheckName(keyPath);
  const std::string relative = NormalizeKeyPath(keyPath);
  return relative.empty() ? RootName(hive) : RootName(hive) + "\\" + relative;
}

[[noreturn]] void FailWrite(const std::string& target, const std::string& reason) {
  throw ERegistryException("Cannot write registry file " + target + ": " + reason);
}

// Creates the parents first by recursing on the part before the last "/", so "/a/b" makes "/a" and
// then "/a/b"; slash > 0 stops before an empty root part. A failed mkdir still counts as success
// when the folder exists afterwards.
void MakeFolders(const std::string& folder, const std::string& target) {
  if (folder.empty() || DirectoryExists(folder)) return;
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(folder.substr(0, slash), target);
  const SysCallIntResult made = posix::MakeDirectory(folder, 0755);
  if (!made.Ok() && !DirectoryExists(folder))
    FailWrite(target, "cannot create folder " + folder + ": " + made.Text());
}

// The user's hive may hold passwords, so a new one is private to its owner;
// an existing file keeps its permissions.
int ModeFor(RegistryHive hive, const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) return static_cast<int>(st.st_mode & 07777);
  return hive == RegistryHive::CurrentUser ? 0600 : 0644;
}

// A dword counts as DWord only with exactly four bytes, read last to first as little-endian, so
// bytes 2a 00 00 00 give 42. Other sizes and unknown types become Other, with the raw bytes still
// in data.
RegValue ToRegValue(const RegFileValue& value) {
  RegValue out;
  out.name = value.name;
  out.data = value.data;
  switch (value.type) {
    case kRegSz: out.type = RegValueType::String; break;
    case kRegExpandSz: out.type = RegValueType::ExpandString; break;
    case kRegBinary: out.type = RegValueType::Binary; break;
    case kRegDword:
      out.type = value.data.size() == 4 ? RegValueType::DWord : RegValueType::Other;
      for (size_t i = value.data.size(); i-- > 0 && out.type == RegValueType::DWord;)
        out.dword = (out.dword << 8) | static_cast<unsigned char>(value.data[i]);
      break;
    default: out.type = RegValueType::Other; break;
  }
  return out;
}

const RegFileValue* FindFileValue(const RegFile& content, const std::string& key,
                                  const std::string& name) {
  const RegFileKey* found = content.FindKey(key);
  return found ? RegFile::FindValue(*found, name) : nullptr;
}

}  // namespace

// With nothing set but HOME "/home/u/", the user's folder is "/home/u/.config/klduploader".
RegistryFolders RegistryFoldersFor(const RegistryEnvironment& environment) {
  if (!environment.registryDir.empty()) {
    const std::string both = WithoutTrailingSlashes(environment.registryDir);
    return {both, both};
  }
  const std::string config = environment.xdgConfigHome.empty()
                                 ? WithoutTrailingSlashes(environment.home) + "/.config"
                                 : WithoutTrailingSlashes(environment.xdgConfigHome);
  return {config + "/klduploader", "/etc/klduploader"};
}

HiveFileRegistry::HiveFileRegistry(RegistryFolders folders) : FFolders(std::move(folders)) {}

const std::string& HiveFileRegistry::Folder(RegistryHive hive) const {
  return hive == RegistryHive::LocalMachine ? FFolders.localMachine : FFolders.currentUser;
}

std::string HiveFileRegistry::HiveFile(RegistryHive hive) const {
  return Folder(hive) + (hive == RegistryHive::LocalMachine ? "/machine.reg" : "/user.reg");
}

// Only a file that StatPath finds is read; otherwise the hive is an empty RegFile and no file is
// created until Save.
RegFile HiveFileRegistry::Load(RegistryHive hive) const {
  const std::string file = HiveFile(hive);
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

// The folder is made and the mode is taken before the write, so an existing file's permissions
// carry over to the file that replaces it.
void HiveFileRegistry::Save(RegistryHive hive, const RegFile& content) const {
  const std::string file = HiveFile(hive);
  MakeFolders(Folder(hive), file);
  const SysCallIntResult written = WriteFileAtomically(file, content.Text(), ModeFor(hive, file));
  if (!written.Ok()) FailWrite(file, written.Text());
}

// The whole file is parsed on every lookup while FLock is held; errors from loading or from an
// invalid key path reach the caller.
std::optional<RegValue> HiveFileRegistry::FindValue(RegistryHive hive, const std::string& keyPath,
                                                    const std::string& name) {
  std::lock_guard<std::mutex> lock(FLock);
  const RegFile content = Load(hive);
  const RegFileValue* value = FindFileValue(content, FullKeyPath(hive, keyPath), name);
  if (!value) return std::nullopt;
  return ToRegValue(*value);
}

// FLock is taken inside FindValue, not here; any Exception it throws reads as an absent value.
std::optional<RegValue> HiveFileRegistry::ReadValue(RegistryHive hive, const std::string& keyPath,
                                                    const std::string& name) {
  try {
    return FindValue(hive, keyPath, name);
  } catch (const Exception&) {
    return std::nullopt;  // an unreadable hive reads as one without the value
  }
}

// KeyExists is also true for a path that exists only as the parent of a stored key, so such a
// parent gets no section of its own. An existing key leaves the file untouched.
void HiveFileRegistry::OpenOrCreateKey(RegistryHive hive, const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(FLock);
  const std::string key = FullKeyPath(hive, keyPath);
  RegFile content = Load(hive);
  if (content.KeyExists(key)) return;
  content.FindOrAddKey(key);
  Save(hive, content);
}

bool HiveFileRegistry::KeyExists(RegistryHive hive, const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(FLock);
  return Load(hive).KeyExists(FullKeyPath(hive, keyPath));
}

// A missing key and a key without values both give an empty list; names keep their file order.
std::vector<std::string> HiveFileRegistry::ValueNames(RegistryHive hive,
                                                      const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(FLock);
  const RegFile content = Load(hive);
  std::vector<std::string> names;
  if (const RegFileKey* key = content.FindKey(FullKeyPath(hive, keyPath)))
    for (const RegFileValue& value : key->values) names.push_back(value.name);
  return names;
}

std::vector<std::string> HiveFileRegistry::SubKeyNames(RegistryHive hive,
                                                       const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(FLock);
  return Load(hive).SubKeyNames(FullKeyPath(hive, keyPath));
}

// A missing value gives "", the same as a stored empty string; any type other than the two string
// types throws rather than converting.
std::string HiveFileRegistry::ReadText(RegistryHive hive, const std::string& keyPath,
                                       const std::string& name) {
  std::lock_guard<std::mutex> lock(FLock);
  const RegFile content = Load(hive);
  const RegFileValue* value = FindFileValue(content, FullKeyPath(hive, keyPath), name);
  if (!value) return std::string();
  if (value->type != kRegSz && value->type != kRegExpandSz)
    throw ERegistryException("Invalid data type for '" + name + "'");
  return value->data;
}

// The name is checked before the lock is taken and the key path inside FullKeyPath, so a rejected
// input never touches the file. A value that SameText matches is replaced, and its type becomes a
// plain string; a missing key is created.
void HiveFileRegistry::WriteString(RegistryHive hive, const std::string& keyPath,
                                   const std::string& name, const std::string& value) {
  CheckName(name);
  std::lock_guard<std::mutex> lock(FLock);
  const std::string key = FullKeyPath(hive, keyPath);
  RegFile content = Load(hive);
  RegFile::SetValue(content.FindOrAddKey(key), RegFileValue{name, kRegSz, value});
  Save(hive, content);
}

}  // namespace kld::platform
