#pragma once
// Plays the thread that asks for a stop (the control dispatcher, a signal)
// while the test's own thread is held in a wait: once ready() holds, stop()
// runs on a thread of its own. The destructor joins that thread; if ready()
// never holds it gives up after a minute without calling stop(), so a test
// whose wait never began cannot hang here.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace kld::test {
inline namespace support {

class StopWhen {
 public:
  StopWhen(std::function<bool()> ready, std::function<void()> stop)
      : FThread([this, ready = std::move(ready), stop = std::move(stop)] { Run(ready, stop); }) {}
  ~StopWhen() {
    FDone = true;
    FThread.join();
  }
  StopWhen(const StopWhen&) = delete;
  StopWhen& operator=(const StopWhen&) = delete;

  // True once stop() has run.
  bool Stopped() const { return FStopped; }

 private:
  void Run(const std::function<bool()>& ready, const std::function<void()>& stop) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!FDone && !ready()) {
      if (std::chrono::steady_clock::now() > giveUp) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (FDone) return;
    stop();
    FStopped = true;
  }

  std::atomic<bool> FDone{false};
  std::atomic<bool> FStopped{false};
  std::thread FThread;  // last: starts once the flags exist
};

}  // namespace support
}  // namespace kld::test
