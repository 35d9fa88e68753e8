/*
 * Wraps each body in a detached thread that stays counted from before the thread exists until
 * after the body and everything it holds are released. Every change of the count is made under the
 * shared lock, and waiters on the idle condition see it reach zero.
 */
#include "reporting/worker_threads.h"

#include <exception>
#include <thread>

namespace kld {

bool TWorkerThreads::Start(std::function<void()> body) {
  {
    const std::lock_guard guard(FCount->lock);
    ++FCount->running;
  }
  // Captures the shared count itself, so a late thread can still uncount after its owner is gone.
  auto leave = [count = FCount] {
    {
      const std::lock_guard guard(count->lock);
      --count->running;
    }
    count->idle.notify_all();
  };
  try {
    std::thread([body = std::move(body), leave]() mutable {
      body();
      body = nullptr;  // what the body holds goes before the count says so
      leave();
    }).detach();
    return true;
  } catch (const std::exception&) {
    leave();
    return false;
  }
}

bool TWorkerThreads::WaitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock guard(FCount->lock);
  return FCount->idle.wait_for(guard, limit, [this] { return FCount->running == 0; });
}

size_t TWorkerThreads::Running() const {
  const std::lock_guard guard(FCount->lock);
  return FCount->running;
}

}  // namespace kld
