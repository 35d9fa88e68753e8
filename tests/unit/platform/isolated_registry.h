#pragma once
// Both registry hives in a scratch place of their own for the life of the
// object, so that a test reads and writes the registry through the real
// implementation without touching the user's or the machine's. POSIX: two
// hive files in a scratch folder. Windows: two scratch keys below
// HKEY_CURRENT_USER that this process's HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE lead to meanwhile (so at most one object at a time).
// platform/helpers/posix/ and platform/helpers/win32/ implement it.

#include <memory>
#include <string>
#include <vector>

#include "platform/machine_info.h"
#include "platform/registry.h"
#include "platform/service_test_support.h"

namespace kld::test {

class IsolatedRegistry {
 public:
  IsolatedRegistry();
  ~IsolatedRegistry();
  IsolatedRegistry(const IsolatedRegistry&) = delete;
  IsolatedRegistry& operator=(const IsolatedRegistry&) = delete;

  // The system's registry implementation on the scratch hives.
  platform::Registry& Get();
  // The machine's facts with their registry values read from this registry;
  // their reports go to MachineEvents().
  const platform::MachineInfo& Machine() const;
  const platform::test::RecordingEventLog& MachineEvents() const;

  // One key below HKEY_LOCAL_MACHINE and its values, with their kinds:
  // String, ExpandString (ASCII text) and Binary (bytes) take data, DWord
  // takes dword.
  struct MachineKey {
    std::string path;
    std::vector<platform::RegValue> values;
  };
  // Replaces everything below HKEY_LOCAL_MACHINE with these keys.
  void ReplaceMachineHive(const std::vector<MachineKey>& keys);

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  platform::test::RecordingEventLog FMachineEvents;
  std::unique_ptr<platform::MachineInfo> FMachine;
};

}  // namespace kld::test
