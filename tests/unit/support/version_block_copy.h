#pragma once
// Copies of the running test executable whose version block has been
// damaged, for the readers of the block.

#include <string>

#include "platform/process_info.h"
#include "support/scratch_folder.h"

// The inline namespace keeps these helpers apart from other test helpers of
// the same name in other headers (their symbols get a name of their own).
namespace kld::test {
inline namespace support {

// Bytes that occur in every executable the build makes, where its version
// block starts, and the same number of bytes that take the block's place
// so that it no longer parses: the block's magic text on POSIX, the root
// name of the version resource on Windows. platform/helpers/posix/ and
// platform/helpers/win32/ implement it.
struct VersionBlockDamage {
  std::string intact;
  std::string damaged;
};
VersionBlockDamage DamageOfTheVersionBlock();

// Writes a copy of the running executable into folder under name, with the
// version block damaged wherever its start occurs. Returns the copy's path,
// or "" when no block start was found.
inline std::string CopyWithDamagedVersionBlock(const ScratchFolder& folder, const std::string& name) {
  std::string bytes = ReadBytes(platform::ExecutablePath());
  const VersionBlockDamage damage = DamageOfTheVersionBlock();
  bool found = false;
  for (size_t at = bytes.find(damage.intact); at != std::string::npos;
       at = bytes.find(damage.intact, at + 1)) {
    bytes.replace(at, damage.damaged.size(), damage.damaged);
    found = true;
  }
  return found ? folder.Write(name, bytes) : std::string();
}

}  // namespace support
}  // namespace kld::test
