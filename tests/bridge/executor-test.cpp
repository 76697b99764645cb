// The background executor: tasks that block (a dialog waiting for the player,
// a download) must not keep other tasks from starting.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "host/executor.h"
#include "host/thread-set.h"
#include "support.h"

namespace hm::test {
namespace {

TEST(Executor, BlockedTasksDoNotStarveLaterOnes) {
  std::mutex m;
  std::condition_variable cv;
  int waiting = 0;
  bool released = false;
  std::atomic<int> finished = 0;
  {
    Executor executor(16);
    // Eight tasks wait for a ninth, spawned last, to release them.
    for (int i = 0; i < 8; ++i) {
      executor.spawn([&] {
        std::unique_lock lock(m);
        ++waiting;
        cv.notify_all();
        const bool ok = cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        if (ok) ++finished;
      });
    }
    executor.spawn([&] {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == 8; });
      released = true;
      cv.notify_all();
      ++finished;
    });
  }  // the destructor waits for every task
  EXPECT_EQ(finished.load(), 9);
}

TEST(Executor, QueuedTasksBeyondTheThreadLimitStillRun) {
  std::atomic<int> ran = 0;
  {
    Executor executor(2);
    for (int i = 0; i < 50; ++i) executor.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(Executor, AThrowingTaskEndsNeitherTheProcessNorItsWorker) {
  std::atomic<int> ran = 0;
  {
    Executor executor(1);
    executor.spawn([] { throw std::bad_alloc(); });
    executor.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 1);
}

// Threads that end at once, one after another: with detached threads the MinGW
// thread library hung within a few thousand of these under Wine.
TEST(ThreadSet, ManyShortThreadsEachFinishAndAreJoined) {
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  {
    ThreadSet threads;
    for (int i = 0; i < 2000; ++i) {
      threads.start([&] {
        std::lock_guard lock(m);
        ++done;
        cv.notify_all();
      });
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done == i + 1; }))
          << "thread " << i;
    }
  }
  EXPECT_EQ(done, 2000);
}

}  // namespace
}  // namespace hm::test
