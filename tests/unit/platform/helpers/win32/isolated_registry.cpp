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

// Opens the key if it exists or creates it, with full access; throws on failure so no test runs on
// a half-made scratch registry.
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
    // Both keys are created under the real HKEY_CURRENT_USER before any override, since afterwards
    // HKEY_CURRENT_USER leads to the user key itself.
    user = CreateKey(HKEY_CURRENT_USER, base + "\\user");
    machine = CreateKey(HKEY_CURRENT_USER, base + "\\machine");
    ::RegOverridePredefKey(HKEY_CURRENT_USER, user);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine);
  }
  // The overrides are undone first, so the keys close and the tree is deleted under the real
  // HKEY_CURRENT_USER.
  ~Impl() {
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(machine);
    ::RegCloseKey(user);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, base.c_str());
  }

  // A random number in the path keeps separate runs apart; as a member it is set before the
  // constructor body uses it.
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

namespace {

// The kind, bytes and size RegSetValueEx takes for the value; texts with
// their terminator.
void StoreValue(HKEY key, const platform::RegValue& value) {
  using platform::RegValueType;
  // c_str points at the data plus its terminator, so textSize of size() + 1 includes the
  // terminator for the string kinds.
  const BYTE* text = reinterpret_cast<const BYTE*>(value.data.c_str());
  const DWORD textSize = static_cast<DWORD>(value.data.size() + 1);
  switch (value.type) {
    case RegValueType::DWord:
      ::RegSetValueExA(key, value.name.c_str(), 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&value.dword), sizeof value.dword);
      return;
    case RegValueType::ExpandString:
      ::RegSetValueExA(key, value.name.c_str(), 0, REG_EXPAND_SZ, text, textSize);
      return;
    case RegValueType::Binary:
      ::RegSetValueExA(key, value.name.c_str(), 0, REG_BINARY, text,
                       static_cast<DWORD>(value.data.size()));
      return;
    default:
      ::RegSetValueExA(key, value.name.c_str(), 0, REG_SZ, text, textSize);
  }
}

}  // namespace

void IsolatedRegistry::ReplaceMachineHive(const std::vector<MachineKey>& keys) {
  // Everything below the scratch machine key goes; the key itself stays,
  // since HKEY_LOCAL_MACHINE leads to it.
  ::RegDeleteTreeA(FImpl->machine, nullptr);
  for (const MachineKey& machineKey : keys) {
    // HKEY_LOCAL_MACHINE is overridden, so the path lands below the scratch machine key;
    // RegCreateKeyExA also creates missing parents.
    const HKEY key = CreateKey(HKEY_LOCAL_MACHINE, machineKey.path);
    for (const platform::RegValue& value : machineKey.values) StoreValue(key, value);
    ::RegCloseKey(key);
  }
}

}  // namespace kld::test
