#pragma once
// The main thread's call queue: other threads hand calls to the main thread,
// either fire and forget (Post) or waiting for the result (Send). The main
// thread runs the queue in its loop (RunUntil); tests drive it by hand
// (RunPendingTasks), so code that hands work between threads is tested
// without timing.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "base/exceptions.h"

namespace kld::platform {

// Raised by Send when the queue has been closed before the call could run.
KLD_DECLARE_EXCEPTION(ECallQueueClosed, Exception);

// Every member is thread-safe. Calls run one after the other, in the order
// they were queued, on the thread that runs the queue, without any lock held.
// One thread at a time runs the queue (RunUntil or RunPendingTasks).
class MainThreadQueue {
 public:
  using Call = std::function<void()>;
  using ErrorHandler = std::function<void(std::exception_ptr)>;

  MainThreadQueue() = default;
  // Closes the queue (see Close).
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Queues the call and returns at once. Returns false, and drops the call,
  // when the queue is closed. An exception that the call throws is handed to
  // the error handler (dropped when there is none); the queue goes on with
  // the next call.
  bool Post(Call call);

  // Runs the call on the thread that runs the queue and waits until it has
  // run; returns its result (by value). An exception thrown by the call is
  // rethrown here, in the sender, and does not reach the error handler.
  // Called on the thread that is running the queue (from inside a call), it
  // runs the call at once instead of waiting for itself. Raises
  // ECallQueueClosed when the queue is closed before the call ran. It waits
  // as long as nobody runs the queue, so the main thread itself must not
  // call it outside RunUntil.
  template <typename F>
  auto Send(F&& call) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<Result>, "Send returns its result by value");
    if constexpr (std::is_void_v<Result>) {
      SendCall([&call] { call(); });
    } else {
      std::optional<Result> result;
      SendCall([&call, &result] { result.emplace(call()); });
      return std::move(*result);
    }
  }

  // The main thread's loop: runs queued calls on the calling thread until
  // done() is true, then returns, leaving later calls queued. done() is
  // evaluated on the calling thread before the first wait, after every call
  // and after every Wake(); a call that changes what done() reads needs
  // nothing more, another thread that changes it calls Wake(). Returns also
  // when the queue is closed.
  void RunUntil(const std::function<bool()>& done);

  // Runs the calls queued at the moment of the call (not those they queue
  // in turn) on the calling thread and returns how many ran.
  size_t RunPendingTasks();

  // Makes a running RunUntil evaluate done() again.
  void Wake();

  // From now on Post drops its call and Send raises ECallQueueClosed; calls
  // still queued are dropped, and their senders get ECallQueueClosed. A call
  // that is running finishes. A running RunUntil returns after it.
  void Close();

  // Calls waiting to run.
  size_t PendingCount() const;

  // Receives the exceptions of posted calls, on the thread that runs the
  // queue. Exceptions thrown by the handler itself are dropped.
  void SetErrorHandler(ErrorHandler handler);

 private:
  struct Item {
    Call call;
    // Set for Send: true once the call ran, false when the queue closed first.
    std::optional<std::promise<bool>> reply;
  };

  void SendCall(Call call);
  // Removes the first item into item; false when there is none.
  bool TakeFirst(Item& item);
  void RunItem(Item& item);
  void ReportError(std::exception_ptr error);
  bool IsRunnerThread() const;

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<Item> FItems;
  bool FClosed = false;
  bool FWoken = false;
  std::thread::id FRunner;  // the thread inside RunUntil or RunPendingTasks
  ErrorHandler FErrorHandler;
};

// The process-wide queue that the main thread runs. Never destroyed, so
// threads that outlive main may still post (their calls are dropped once it
// is closed).
MainThreadQueue& MainQueue();

}  // namespace kld::platform
