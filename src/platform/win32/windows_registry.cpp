/*
 * Reads and writes the Windows registry for WindowsRegistry through the ANSI registry functions.
 * Each operation normalizes the key path, opens a Key just for that call, and lets Key close the
 * handle when it goes out of scope. A missing key or value counts as absence: nullopt, an empty
 * list, false or empty text. Every other failure raises ERegistryException carrying the system's
 * message. Writes create the key path as they need it.
 */
#include "platform/win32/windows_api.h"

#include "platform/win32/windows_registry.h"

#include <utility>

#include "base/exceptions.h"
#include "platform/sys_call.h"

namespace kld::platform {

namespace {

// An open registry key, closed when the owner goes away.
class Key {
 public:
  Key() = default;
  explicit Key(HKEY key) : FKey(key) {}
  // The source is left holding nullptr, so only one Key closes the handle. Move assignment is
  // deleted, so an open key is never overwritten.
  Key(Key&& other) noexcept : FKey(std::exchange(other.FKey, nullptr)) {}
  Key& operator=(Key&&) = delete;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (FKey) ::RegCloseKey(FKey);
  }
  HKEY Get() const { return FKey; }
  bool IsOpen() const { return FKey != nullptr; }

 private:
  HKEY FKey = nullptr;
};

HKEY Root(RegistryHive hive) {
  // Every hive other than LocalMachine maps to the current user's hive.
  return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

std::string RootName(RegistryHive hive) {
  return hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// The key names of path joined by single backslashes: leading, trailing and
// doubled backslashes do not count.
std::string NormalKeyPath(const std::string& path) {
  // Example: "\A\\B\" splits into "", "A", "", "B", "". Empty segments are skipped, giving "A\B";
  // an empty path or a lone backslash gives "".
  std::string normal;
  size_t start = 0;
  // The <= also reads the segment after the last backslash. Then start becomes size + 1 and the
  // loop ends.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) normal += (normal.empty() ? "" : "\\") + path.substr(start, end - start);
    start = end + 1;
  }
  return normal;
}

[[noreturn]] void Fail(const std::string& what, LSTATUS status) {
  throw ERegistryException(what + ": " + SystemErrorText(static_cast<int>(status)));
}

bool IsMissing(LSTATUS status) {
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

void CheckName(const std::string& name) {
  // The length 3 is needed to include NUL, which a plain literal would end at.
  if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw ERegistryException("Invalid registry name '" + name + "': line breaks are not allowed");
}

// Opens an existing key; an unopened Key when it is missing; raises for
// every other failure.
Key OpenKey(RegistryHive hive, const std::string& keyPath, REGSAM access) {
  HKEY key = nullptr;
  const std::string path = NormalKeyPath(keyPath);
  // The same normalized path is both opened and shown in the error text.
  const LSTATUS status = ::RegOpenKeyExA(Root(hive), path.c_str(), 0, access, &key);
  if (status == ERROR_SUCCESS) return Key(key);
  if (IsMissing(status)) return Key();
  Fail("Cannot open key " + RootName(hive) + "\\" + path, status);
}

// Opens the key, creating any missing keys along the path. Every failure raises, including a path
// containing a line break or NUL.
Key CreateKey(RegistryHive hive, const std::string& keyPath, REGSAM access) {
  CheckName(keyPath);
  HKEY key = nullptr;
  const std::string path = NormalKeyPath(keyPath);
  const LSTATUS status = ::RegCreateKeyExA(Root(hive), path.c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) Fail("Unable to create key " + RootName(hive) + "\\" + path, status);
  return Key(key);
}

RegValueType TypeOf(DWORD type) {
  switch (type) {
    case REG_SZ: return RegValueType::String;
    case REG_EXPAND_SZ: return RegValueType::ExpandString;
    case REG_DWORD: return RegValueType::DWord;
    case REG_BINARY: return RegValueType::Binary;
    default: return RegValueType::Other;
  }
}

// The value's kind and bytes as stored; nullopt when it is missing.
std::optional<std::pair<DWORD, std::string>> QueryValue(const Key& key, const std::string& name) {
  // The first call asks for the size and the second reads the data. If the value grew in between,
  // the second call reports ERROR_MORE_DATA and both calls are repeated. A value deleted in
  // between counts as missing.
  for (;;) {
    DWORD type = 0, size = 0;
    LSTATUS status = ::RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (IsMissing(status)) return std::nullopt;
    if (status != ERROR_SUCCESS) Fail("Cannot read the value '" + name + "'", status);
    std::string data(size, '\0');
    status = ::RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &size);
    if (status == ERROR_MORE_DATA) continue;  // it grew in between
    if (IsMissing(status)) return std::nullopt;
    if (status != ERROR_SUCCESS) Fail("Cannot read the value '" + name + "'", status);
    // size now holds the bytes actually written.
    data.resize(size);
    return std::make_pair(type, std::move(data));
  }
}

RegValue ToRegValue(const std::string& name, DWORD type, std::string data) {
  RegValue value;
  value.name = name;
  value.type = TypeOf(type);
  if (value.type == RegValueType::DWord) {
    // A DWORD is stored little-endian: the bytes 10 27 00 00 (hex) give 0x2710 = 10000. Only the
    // bytes present are added.
    for (size_t i = 0; i < 4 && i < data.size(); ++i)
      value.dword |= static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return value;
  }
  // Texts are stored with their terminating NUL.
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && !data.empty() && data.back() == '\0')
    data.pop_back();
  value.data = std::move(data);
  return value;
}

// The names of a key's values (values true) or sub-keys (values false), in
// the order the system lists them.
std::vector<std::string> EnumerateNames(RegistryHive hive, const std::string& keyPath,
                                        bool values) {
  std::vector<std::string> names;
  const Key key = OpenKey(hive, keyPath, KEY_READ);
  if (!key.IsOpen()) return names;
  // Value names have up to 16383 characters, key names up to 255.
  std::string buffer(16384, '\0');
  for (DWORD index = 0;; ++index) {
    // length is both the buffer size going in and the name's length coming out, so it is reset for
    // each index.
    DWORD length = static_cast<DWORD>(buffer.size());
    const LSTATUS status =
        values ? ::RegEnumValueA(key.Get(), index, buffer.data(), &length, nullptr, nullptr,
                                 nullptr, nullptr)
               : ::RegEnumKeyExA(key.Get(), index, buffer.data(), &length, nullptr, nullptr,
                                 nullptr, nullptr);
    // The index rises until the system reports no more items; a missing key gave an empty list
    // above.
    if (status == ERROR_NO_MORE_ITEMS) return names;
    if (status != ERROR_SUCCESS) Fail("Cannot list the key " + NormalKeyPath(keyPath), status);
    names.push_back(buffer.substr(0, length));
  }
}

}  // namespace

std::optional<RegValue> WindowsRegistry::FindValue(RegistryHive hive, const std::string& keyPath,
                                                   const std::string& name) {
  const Key key = OpenKey(hive, keyPath, KEY_QUERY_VALUE);
  if (!key.IsOpen()) return std::nullopt;
  auto stored = QueryValue(key, name);
  if (!stored) return std::nullopt;
  return ToRegValue(name, stored->first, std::move(stored->second));
}

// Any Exception from FindValue becomes nullopt here, so a caller cannot tell a missing value from
// a failed read, as it can with FindValue.
std::optional<RegValue> WindowsRegistry::ReadValue(RegistryHive hive, const std::string& keyPath,
                                                   const std::string& name) {
  try {
    return FindValue(hive, keyPath, name);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

void WindowsRegistry::OpenOrCreateKey(RegistryHive hive, const std::string& keyPath) {
  // Creating the key is the whole effect; the handle closes at once and the key stays.
  CreateKey(hive, keyPath, KEY_READ);
}

bool WindowsRegistry::KeyExists(RegistryHive hive, const std::string& keyPath) {
  // A missing key gives false, while other open failures raise from OpenKey.
  return OpenKey(hive, keyPath, KEY_QUERY_VALUE).IsOpen();
}

std::vector<std::string> WindowsRegistry::ValueNames(RegistryHive hive,
                                                     const std::string& keyPath) {
  return EnumerateNames(hive, keyPath, true);
}

std::vector<std::string> WindowsRegistry::SubKeyNames(RegistryHive hive,
                                                      const std::string& keyPath) {
  return EnumerateNames(hive, keyPath, false);
}

std::string WindowsRegistry::ReadText(RegistryHive hive, const std::string& keyPath,
                                      const std::string& name) {
  const std::optional<RegValue> value = FindValue(hive, keyPath, name);
  if (!value) return std::string();
  // Both text kinds are accepted; REG_EXPAND_SZ text is returned as stored, without expansion.
  if (value->type != RegValueType::String && value->type != RegValueType::ExpandString)
    throw ERegistryException("Invalid data type for '" + name + "'");
  return value->data;
}

void WindowsRegistry::WriteString(RegistryHive hive, const std::string& keyPath,
                                  const std::string& name, const std::string& value) {
  // Only the value name is checked here; CreateKey checks the key path.
  CheckName(name);
  const Key key = CreateKey(hive, keyPath, KEY_SET_VALUE);
  const LSTATUS status =
      ::RegSetValueExA(key.Get(), name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
  if (status != ERROR_SUCCESS) Fail("Failed to set data for '" + name + "'", status);
}

void WindowsRegistry::DeleteKeyTree(RegistryHive hive, const std::string& keyPath) {
  const std::string path = NormalKeyPath(keyPath);
  // After normalization an empty path or a lone backslash becomes empty, so RegDeleteTreeA is
  // never run on the hive root.
  if (path.empty()) return;  // never the whole hive
  const LSTATUS status = ::RegDeleteTreeA(Root(hive), path.c_str());
  // A key that is already gone counts as deleted, so deleting twice does not raise.
  if (status != ERROR_SUCCESS && !IsMissing(status))
    Fail("Cannot delete key " + RootName(hive) + "\\" + path, status);
}

}  // namespace kld::platform
