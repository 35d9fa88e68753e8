#include "support/version_block_copy.h"

namespace kld::test {
inline namespace support {

// The start of the block the build writes into every executable: the magic
// text and the "FileVersion" entry, built from pieces so that this text
// itself is not stored contiguously in the test executable. The damage
// replaces the magic text's first letter.
VersionBlockDamage DamageOfTheVersionBlock() {
  std::string start = "KLDVERSION";
  start += '1';
  start += '\0';
  start += "File";
  start += "Version";
  start += '\0';
  start += KLD_PROJECT_VERSION;
  start += '\0';
  std::string damaged = start;
  damaged[0] = 'X';
  return {start, damaged};
}

}  // namespace support
}  // namespace kld::test
