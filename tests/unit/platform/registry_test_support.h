#pragma once
// Test helpers for code that reads or writes the registry hive files:
// environment variables set for the life of an object, and a scratch folder
// that stands in for both hives through KLD_REGISTRY_DIR.

#include <cstdlib>
#include <optional>
#include <string>

#include "support/scratch_folder.h"

namespace kld::test {

// Sets (or, with nullopt, unsets) an environment variable and restores the
// earlier state when it goes away.
class EnvOverride {
 public:
  EnvOverride(std::string name, const std::optional<std::string>& value) : FName(std::move(name)) {
    if (const char* old = std::getenv(FName.c_str())) FOld = old;
    Apply(value);
  }
  ~EnvOverride() { Apply(FOld); }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value) ::setenv(FName.c_str(), value->c_str(), 1);
    else ::unsetenv(FName.c_str());
  }

  std::string FName;
  std::optional<std::string> FOld;
};

// Both hives in a fresh folder (or in a given path below it, which need not
// exist yet).
class ScratchRegistry {
 public:
  explicit ScratchRegistry(const std::string& below = "")
      : FDir(below.empty() ? FFolder.Path() : FFolder / below), FEnv("KLD_REGISTRY_DIR", FDir) {}

  const ScratchFolder& Folder() const { return FFolder; }
  const std::string& Dir() const { return FDir; }
  std::string UserFile() const { return FDir + "/user.reg"; }
  std::string MachineFile() const { return FDir + "/machine.reg"; }

 private:
  ScratchFolder FFolder{"kld-registry"};
  std::string FDir;
  EnvOverride FEnv;
};

// The header and blank line every hive file starts with.
inline const std::string kRegHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

}  // namespace kld::test
