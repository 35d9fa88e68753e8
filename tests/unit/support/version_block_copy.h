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

// The start of the block the build writes into every executable: the magic
// text and the "FileVersion" entry. Built from pieces so that this text
// itself is not stored contiguously in the test executable.
inline std::string VersionBlockStart() {
  std::string start = "KLDVERSION";
  start += '1';
  start += '\0';
  start += "File";
  start += "Version";
  start += '\0';
  start += KLD_PROJECT_VERSION;
  start += '\0';
  return start;
}

// Writes a copy of the running executable into folder under name, with the
// first letter of the block's magic text replaced wherever the block start
// occurs. Returns the copy's path, or "" when no block start was found.
inline std::string CopyWithDamagedMagic(const ScratchFolder& folder, const std::string& name) {
  std::string bytes = ReadBytes(platform::ExecutablePath());
  const std::string start = VersionBlockStart();
  bool found = false;
  for (size_t at = bytes.find(start); at != std::string::npos; at = bytes.find(start, at + 1)) {
    bytes[at] = 'X';
    found = true;
  }
  return found ? folder.Write(name, bytes) : std::string();
}

}  // namespace support
}  // namespace kld::test
