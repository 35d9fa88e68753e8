#pragma once
// The short-lived threads of the update checks and the error report uploads.
// Each frees itself when its body ends, and nobody joins it; they are
// counted, so that their owner can wait (within a limit) for the last one to
// end before it goes away, after it has asked them to stop.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace kld {

// Thread-safe. The count outlives the object while threads still run, so
// giving up the wait and going away is safe.
class TWorkerThreads {
 public:
  // Runs body on a thread of its own that is counted until body returns.
  // False, with body not run, when no thread could be started. body must
  // not let an exception escape.
  bool Start(std::function<void()> body);

  // Waits until no counted thread runs or limit has passed: true when none
  // runs.
  bool WaitIdle(std::chrono::milliseconds limit) const;
  size_t Running() const;

 private:
  struct Count {
    mutable std::mutex lock;
    std::condition_variable idle;
    size_t running = 0;
  };
  std::shared_ptr<Count> FCount = std::make_shared<Count>();
};

}  // namespace kld
