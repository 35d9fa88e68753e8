#include "platform/call_queue.h"

#include <utility>

namespace kld::platform {

namespace {

// Marks the calling thread as the one running the queue for the scope.
class RunnerScope {
 public:
  RunnerScope(std::mutex& lock, std::thread::id& runner) : FLock(lock), FRunner(runner) {
    std::lock_guard<std::mutex> guard(FLock);
    FPrevious = FRunner;
    FRunner = std::this_thread::get_id();
  }
  ~RunnerScope() {
    std::lock_guard<std::mutex> guard(FLock);
    FRunner = FPrevious;
  }
  RunnerScope(const RunnerScope&) = delete;
  RunnerScope& operator=(const RunnerScope&) = delete;

 private:
  std::mutex& FLock;
  std::thread::id& FRunner;
  std::thread::id FPrevious;
};

ECallQueueClosed ClosedError() {
  return ECallQueueClosed("The main thread call queue is closed");
}

}  // namespace

MainThreadQueue::~MainThreadQueue() { Close(); }

bool MainThreadQueue::Post(Call call) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FClosed) return false;
    FItems.push_back(Item{std::move(call), std::nullopt});
  }
  FChanged.notify_all();
  return true;
}

void MainThreadQueue::SendCall(Call call) {
  if (IsRunnerThread()) {
    call();
    return;
  }
  std::future<bool> ran;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FClosed) throw ClosedError();
    Item item{std::move(call), std::promise<bool>()};
    ran = item.reply->get_future();
    FItems.push_back(std::move(item));
  }
  FChanged.notify_all();
  // The sender raises its own ECallQueueClosed, so no exception object is
  // shared with the closing thread.
  if (!ran.get()) throw ClosedError();
}

void MainThreadQueue::RunUntil(const std::function<bool()>& done) {
  RunnerScope scope(FLock, FRunner);
  // The item that ran is dropped when the next one is taken, under the lock:
  // a sender still reading the exception its reply carries has, by a call it
  // queues later, passed that lock first, so the runner never drops the
  // shared exception object while the sender uses it.
  Item item;
  while (!done()) {
    {
      std::unique_lock<std::mutex> guard(FLock);
      FChanged.wait(guard, [this] { return FClosed || FWoken || !FItems.empty(); });
      if (FClosed) return;
      FWoken = false;
      if (FItems.empty()) continue;
      item = std::move(FItems.front());
      FItems.pop_front();
    }
    RunItem(item);
  }
}

size_t MainThreadQueue::RunPendingTasks() {
  RunnerScope scope(FLock, FRunner);
  size_t pending = PendingCount();
  size_t ran = 0;
  Item item;
  while (ran < pending && TakeFirst(item)) {
    RunItem(item);
    ++ran;
  }
  return ran;
}

void MainThreadQueue::Wake() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FWoken = true;
  }
  FChanged.notify_all();
}

void MainThreadQueue::Close() {
  std::deque<Item> dropped;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FClosed = true;
    dropped.swap(FItems);
  }
  FChanged.notify_all();
  for (Item& item : dropped) {
    if (item.reply) item.reply->set_value(false);
  }
}

size_t MainThreadQueue::PendingCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FItems.size();
}

void MainThreadQueue::SetErrorHandler(ErrorHandler handler) {
  std::lock_guard<std::mutex> guard(FLock);
  FErrorHandler = std::move(handler);
}

bool MainThreadQueue::TakeFirst(Item& item) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FItems.empty()) return false;
  item = std::move(FItems.front());
  FItems.pop_front();
  return true;
}

void MainThreadQueue::RunItem(Item& item) {
  try {
    item.call();
    if (item.reply) item.reply->set_value(true);
  } catch (...) {
    if (item.reply) {
      item.reply->set_exception(std::current_exception());
    } else {
      ReportError(std::current_exception());
    }
  }
}

void MainThreadQueue::ReportError(std::exception_ptr error) {
  ErrorHandler handler;
  {
    std::lock_guard<std::mutex> guard(FLock);
    handler = FErrorHandler;
  }
  if (!handler) return;
  try {
    handler(error);
  } catch (...) {
  }
}

bool MainThreadQueue::IsRunnerThread() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRunner == std::this_thread::get_id();
}

MainThreadQueue& MainQueue() {
  static MainThreadQueue* queue = new MainThreadQueue;
  return *queue;
}

}  // namespace kld::platform
