// The scratch hives as two scratch keys below HKEY_CURRENT_USER, which this
// process's predefined keys lead to while the object lives
// (RegOverridePredefKey).

#include "platform/win32/windows_api.h"

#include <random>
#include <stdexcept>

#include "platform/isolated_registry.h"
#include "platform/win32/windows_registry.h"

namespace kld::test {

namespace {

HKEY CreateKey(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (::RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot create the scratch key " + path);
  return key;
}

}  // namespace

struct IsolatedRegistry::Impl {
  Impl() {
    user = CreateKey(HKEY_CURRENT_USER, base + "\\user");
    machine = CreateKey(HKEY_CURRENT_USER, base + "\\machine");
    ::RegOverridePredefKey(HKEY_CURRENT_USER, user);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
  }
  ~Impl() {
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(machine);
    ::RegCloseKey(user);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, base.c_str());
  }

  const std::string base = "Software\\KLDUploaderTests\\" + std::to_string(std::random_device{}());
  HKEY user = nullptr;
  HKEY machine = nullptr;
  platform::WindowsRegistry registry;
};

IsolatedRegistry::IsolatedRegistry()
    : FImpl(std::make_unique<Impl>()),
      FMachine(platform::NewSystemMachineInfo(FImpl->registry, FMachineEvents)) {}

IsolatedRegistry::~IsolatedRegistry() = default;

platform::Registry& IsolatedRegistry::Get() { return FImpl->registry; }

const platform::MachineInfo& IsolatedRegistry::Machine() const { return *FMachine; }

const platform::test::RecordingEventLog& IsolatedRegistry::MachineEvents() const {
  return FMachineEvents;
}

void IsolatedRegistry::SetMachineValues(const std::string& keyPath,
                                        const std::vector<platform::RegValue>& values) {
  const HKEY key = CreateKey(HKEY_LOCAL_MACHINE, keyPath);
  for (const platform::RegValue& value : values) {
    const bool isDword = value.type == platform::RegValueType::DWord;
    const DWORD kind = isDword ? REG_DWORD
                       : value.type == platform::RegValueType::ExpandString ? REG_EXPAND_SZ
                                                                             : REG_SZ;
    const BYTE* data = isDword ? reinterpret_cast<const BYTE*>(&value.dword)
                               : reinterpret_cast<const BYTE*>(value.data.c_str());
    const DWORD size = isDword ? sizeof value.dword : static_cast<DWORD>(value.data.size() + 1);
    ::RegSetValueExA(key, value.name.c_str(), 0, kind, data, size);
  }
  ::RegCloseKey(key);
}

}  // namespace kld::test
