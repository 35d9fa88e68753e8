#pragma once
// Proves that a folder can be written: creates it with its missing parents,
// then writes and removes a small probe file in it.

#include <string>

#include "platform/machine_info.h"

namespace kld {

// Normalises folder, creates it (the result is not tested: a folder that
// cannot be made shows up when the probe cannot be written), removes a stale
// probe <folder>/<probePrefix><machine tag>.tmp, writes "TESTFILE" CR LF into
// it and removes it again; machine gives the tag. Raises the file system's
// error when the probe cannot be written; failed removals are ignored.
void ProbeFolder(const std::string& folder, const std::string& probePrefix,
                 const platform::MachineInfo& machine);

}  // namespace kld
