/*
 * Tests that TWorkerThreads counts a started thread as running until its body has returned and the
 * objects the body captured are destroyed. WaitIdle reports false while any thread still runs, and
 * a thread runs on to its end after the TWorkerThreads that started it has been destroyed.
 */
#include "reporting/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "reporting/reporting_test_support.h"

namespace kld {
namespace {

using test::WaitUntil;

TEST(WorkerThreads, CountEachThreadUntilItsBodyAndWhatItHeldAreGone) {
  TWorkerThreads workers;
  std::atomic<bool> release{false};
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(workers.Start([held = std::move(held), &release] {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  ASSERT_TRUE(workers.Start([] {}));
  WaitUntil([&] { return workers.Running() == 1; }, "the quick body to end");
  EXPECT_FALSE(workers.WaitIdle(std::chrono::milliseconds(20)));
  release = true;
  EXPECT_TRUE(workers.WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(0u, workers.Running());
  // The captured shared_ptr was the last owner, so an expired watch shows that the body's captures
  // were gone by the time WaitIdle returned true.
  EXPECT_TRUE(watch.expired());
}

TEST(WorkerThreads, TheCountOutlivesTheOwnerThatGaveUpWaiting) {
  std::atomic<bool> release{false}, ended{false};
  {
    TWorkerThreads workers;
    ASSERT_TRUE(workers.Start([&] {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ended = true;
    }));
    // Giving up after 1 ms leaves the thread running when workers is destroyed at the closing
    // brace.
    EXPECT_FALSE(workers.WaitIdle(std::chrono::milliseconds(1)));
  }
  release = true;
  WaitUntil([&] { return ended.load(); }, "the body to end after its owner");
}

}  // namespace
}  // namespace kld
