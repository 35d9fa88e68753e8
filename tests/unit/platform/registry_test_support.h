#pragma once
// Test helpers for code that reads or writes the registry: both hives in a
// scratch folder, with the registry and the machine facts built on it.

#include <memory>
#include <string>

#include "platform/machine_info.h"
#include "platform/posix/hive_file_registry.h"
#include "platform/service_test_support.h"
#include "support/scratch_folder.h"

namespace kld::test {

// Both hives in a fresh folder (or in a given path below it, which need not
// exist yet).
class ScratchRegistry {
 public:
  explicit ScratchRegistry(const std::string& below = "")
      : FDir(below.empty() ? FFolder.Path() : FFolder / below) {}

  const ScratchFolder& Folder() const { return FFolder; }
  const std::string& Dir() const { return FDir; }
  std::string UserFile() const { return FDir + "/user.reg"; }
  std::string MachineFile() const { return FDir + "/machine.reg"; }

  // The registry over the two hive files.
  platform::HiveFileRegistry& Get() { return FRegistry; }
  // The machine's facts with its registry values read from this registry;
  // their reports go to MachineEvents().
  const platform::MachineInfo& Machine() const { return *FMachine; }
  const platform::test::RecordingEventLog& MachineEvents() const { return FMachineEvents; }

 private:
  ScratchFolder FFolder{"kld-registry"};
  std::string FDir;
  platform::HiveFileRegistry FRegistry{{FDir, FDir}};
  platform::test::RecordingEventLog FMachineEvents;
  std::unique_ptr<platform::MachineInfo> FMachine =
      platform::NewSystemMachineInfo(FRegistry, FMachineEvents);
};

// The header and blank line every hive file starts with.
inline const std::string kRegHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

}  // namespace kld::test
