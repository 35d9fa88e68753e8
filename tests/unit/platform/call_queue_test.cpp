/*
 * Tests MainThreadQueue, which runs calls on whichever thread drains it. Post queues a call
 * without waiting, and Send blocks the caller until the call's result or exception comes back.
 * RunPendingTasks and RunUntil run queued calls on the current thread. Exceptions from posted
 * calls go to the handler set by SetErrorHandler, or are dropped if none is set, while Send
 * rethrows them in the sender. Close refuses new calls, drops queued ones, releases blocked
 * senders with ECallQueueClosed and ends RunUntil.
 */
#include "platform/call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/class_name.h"

namespace kld::platform {
namespace {

// Test exception derived from Exception; its ClassName is "ETestFailure".
KLD_DECLARE_EXCEPTION(ETestFailure, Exception);

// Waits (without a time limit) until the queue holds the given count.
void WaitForPending(const MainThreadQueue& queue, size_t count) {
  while (queue.PendingCount() < count) std::this_thread::yield();
}

// After Send returns, the sender posts a call that sets finished, so RunUntil keeps going until
// both calls have run. finished is a plain bool because only this thread, running the queue,
// touches it.
TEST(MainThreadQueueTest, SendRunsOnTheThreadRunningTheQueueAndReturnsItsResult) {
  MainThreadQueue queue;
  std::thread::id ranOn;
  std::thread::id answered;
  bool finished = false;
  std::thread sender([&] {
    answered = queue.Send([&] {
      ranOn = std::this_thread::get_id();
      return std::this_thread::get_id();
    });
    queue.Post([&] { finished = true; });
  });
  queue.RunUntil([&] { return finished; });
  sender.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(answered, std::this_thread::get_id());
}

TEST(MainThreadQueueTest, SendRethrowsTheCallsExceptionInTheSender) {
  MainThreadQueue queue;
  int errorHandlerCalls = 0;
  // The handler only counts calls, showing that an exception from Send goes back to the sender and
  // never to the handler.
  queue.SetErrorHandler([&](std::exception_ptr) { ++errorHandlerCalls; });
  std::string caughtClass, caughtMessage;
  bool finished = false;
  std::thread sender([&] {
    try {
      // The exception keeps its dynamic type across threads, so ClassName still reports
      // ETestFailure.
      queue.Send([] { throw ETestFailure("call failed"); });
    } catch (const Exception& e) {
      caughtClass = e.ClassName();
      caughtMessage = e.Message();
    }
    queue.Post([&] { finished = true; });
  });
  queue.RunUntil([&] { return finished; });
  sender.join();
  EXPECT_EQ(caughtClass, "ETestFailure");
  EXPECT_EQ(caughtMessage, "call failed");
  EXPECT_EQ(errorHandlerCalls, 0);
}

TEST(MainThreadQueueTest, PostedCallsWaitForTheQueueToRunAndRunInOrder) {
  MainThreadQueue queue;
  std::vector<int> order;
  // Post returns true when it accepts the call.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.Post([&order, i] { order.push_back(i); }));
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(queue.PendingCount(), 3u);
  EXPECT_EQ(queue.RunPendingTasks(), 3u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(queue.PendingCount(), 0u);
}

// RunPendingTasks runs only the calls queued when it began. A call posted by one of them waits for
// the next round.
TEST(MainThreadQueueTest, RunPendingTasksLeavesCallsQueuedByTheCallsForLater) {
  MainThreadQueue queue;
  std::vector<std::string> ran;
  queue.Post([&] {
    ran.push_back("first");
    queue.Post([&] { ran.push_back("second"); });
  });
  EXPECT_EQ(queue.RunPendingTasks(), 1u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first"}));
  EXPECT_EQ(queue.RunPendingTasks(), 1u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

// Send on the thread running the queue runs the call at once, instead of waiting on a call only
// this thread could run.
TEST(MainThreadQueueTest, SendFromInsideACallRunsAtOnce) {
  MainThreadQueue queue;
  int inner = 0;
  queue.Post([&] { inner = queue.Send([] { return 7; }); });
  queue.RunPendingTasks();
  EXPECT_EQ(inner, 7);
}

// The other thread waits for the first predicate check, so RunUntil is already looping. It then
// sets done and calls Wake so the loop checks the predicate again.
TEST(MainThreadQueueTest, RunUntilEndsWhenAnotherThreadAsksAndWakes) {
  MainThreadQueue queue;
  std::atomic<bool> done{false};
  std::atomic<int> checks{0};
  std::thread other([&] {
    while (checks.load() == 0) std::this_thread::yield();
    done.store(true);
    queue.Wake();
  });
  queue.RunUntil([&] {
    ++checks;
    return done.load();
  });
  other.join();
  EXPECT_TRUE(done.load());
}

// The predicate is checked before any call runs, so a predicate that already holds leaves the
// queue untouched.
TEST(MainThreadQueueTest, RunUntilReturnsAtOnceWhenAlreadyDoneAndLeavesCallsQueued) {
  MainThreadQueue queue;
  bool ran = false;
  queue.Post([&] { ran = true; });
  queue.RunUntil([] { return true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(queue.PendingCount(), 1u);
}

// The predicate is checked after each call, so the second posted call stays queued.
TEST(MainThreadQueueTest, RunUntilStopsAtTheCallThatMakesItDone) {
  MainThreadQueue queue;
  bool done = false;
  bool laterRan = false;
  queue.Post([&] { done = true; });
  queue.Post([&] { laterRan = true; });
  queue.RunUntil([&] { return done; });
  EXPECT_FALSE(laterRan);
  EXPECT_EQ(queue.PendingCount(), 1u);
}

// The failing call's exception reaches the handler as an exception_ptr, and later calls still run.
// RunPendingTasks counts the failed call too, giving 2.
TEST(MainThreadQueueTest, PostedExceptionsGoToTheErrorHandlerAndTheQueueGoesOn) {
  MainThreadQueue queue;
  std::vector<std::string> errors;
  queue.SetErrorHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  });
  bool nextRan = false;
  queue.Post([] { throw ETestFailure("posted call failed"); });
  queue.Post([&] { nextRan = true; });
  EXPECT_EQ(queue.RunPendingTasks(), 2u);
  EXPECT_EQ(errors, (std::vector<std::string>{"posted call failed"}));
  EXPECT_TRUE(nextRan);
}

// Without a handler the exception is swallowed, and RunPendingTasks neither throws nor stops.
TEST(MainThreadQueueTest, PostedExceptionWithoutHandlerIsDropped) {
  MainThreadQueue queue;
  bool nextRan = false;
  queue.Post([] { throw ETestFailure("nobody listens"); });
  queue.Post([&] { nextRan = true; });
  EXPECT_NO_THROW(queue.RunPendingTasks());
  EXPECT_TRUE(nextRan);
}

// On a closed queue Post returns false and Send throws ECallQueueClosed. RunUntil returns even
// though its predicate never holds.
TEST(MainThreadQueueTest, ClosedQueueRefusesNewCalls) {
  MainThreadQueue queue;
  queue.Close();
  bool ran = false;
  EXPECT_FALSE(queue.Post([&] { ran = true; }));
  EXPECT_THROW(queue.Send([&] { ran = true; }), ECallQueueClosed);
  queue.RunUntil([] { return false; });  // returns: nothing can arrive any more
  EXPECT_EQ(queue.RunPendingTasks(), 0u);
  EXPECT_FALSE(ran);
}

// The sender's call is the second pending one. WaitForPending makes sure it is queued before
// Close, so this covers releasing a blocked sender rather than refusing a new one.
TEST(MainThreadQueueTest, CloseReleasesWaitingSendersAndDropsQueuedCalls) {
  MainThreadQueue queue;
  bool postedRan = false;
  bool sentRan = false;
  queue.Post([&] { postedRan = true; });
  std::string caughtClass;
  std::thread sender([&] {
    try {
      queue.Send([&] { sentRan = true; });
    } catch (const std::exception& e) {
      // ClassNameOf gives the dynamic class name of the caught std::exception.
      caughtClass = ClassNameOf(e);
    }
  });
  WaitForPending(queue, 2);
  queue.Close();
  sender.join();
  EXPECT_EQ(caughtClass, "ECallQueueClosed");
  EXPECT_EQ(queue.RunPendingTasks(), 0u);
  EXPECT_FALSE(postedRan);
  EXPECT_FALSE(sentRan);
}

// The closer waits until the posted call has run, so Close arrives while RunUntil is inside its
// loop.
TEST(MainThreadQueueTest, CloseFromAnotherThreadEndsRunUntil) {
  MainThreadQueue queue;
  std::atomic<bool> ran{false};
  queue.Post([&] { ran.store(true); });
  std::thread closer([&] {
    while (!ran.load()) std::this_thread::yield();
    queue.Close();
  });
  // done() stays false; only the close from the other thread, made while the
  // loop runs, can end it.
  queue.RunUntil([] { return false; });
  closer.join();
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(queue.Post([] {})) << "the queue is closed";
}

}  // namespace
}  // namespace kld::platform
