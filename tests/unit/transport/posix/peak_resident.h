#pragma once
// The peak resident size of this process, as Linux counts it in
// /proc/self/status, for the tests that bound the memory an operation takes.

#include <cstdint>
#include <fstream>
#include <string>

namespace kld::test {

// Restarts the count of the peak at the size resident now.
inline void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident size in KiB since the last reset; -1 when unknown.
inline int64_t PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

}  // namespace kld::test
