#pragma once
// Waiting in a test for something another thread or process brings about.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace kld::test {
inline namespace support {

// Polls until done() holds; raises when a healthy run would long be past it
// (a guard against hanging, not a measure of speed).
inline void WaitUntil(const std::function<bool()>& done, const std::string& what) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) throw std::runtime_error("gave up waiting for " + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace support
}  // namespace kld::test
