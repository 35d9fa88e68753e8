#include "support/version_block_copy.h"

namespace kld::test {
inline namespace support {

namespace {

// UTF-16 (little-endian) bytes of an ASCII text, built at run time so that
// the pattern itself is not stored that way in the test executable.
std::string Utf16(const std::string& text) {
  std::string bytes;
  for (const char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

}  // namespace

// The root node's name of the version resource; without it the resource
// does not parse.
VersionBlockDamage DamageOfTheVersionBlock() {
  return {Utf16("VS_VERSION_INFO"), Utf16("XS_VERSION_INFO")};
}

}  // namespace support
}  // namespace kld::test
