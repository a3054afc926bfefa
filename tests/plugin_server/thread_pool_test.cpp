#include "plugin_server/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace plugin_server {
namespace {

// Tasks that hold their worker until released.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void AwaitWaiting(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(ThreadPoolConcurrencyTest, StartsWorkersOnlyAsTasksNeedThem) {
  ThreadPool pool(64);
  ASSERT_TRUE(pool.Start(4).ok());
  EXPECT_EQ(pool.started_workers(), 0u);

  std::atomic<bool> done{false};
  ASSERT_TRUE(pool.Submit([&] { done = true; }));
  EXPECT_EQ(pool.started_workers(), 1u);
  while (!done) std::this_thread::yield();

  // Tasks that run at once get a worker each, up to the limit; the rest wait.
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.Submit([&] {
      gate.Wait();
      ++ran;
    }));
  }
  gate.AwaitWaiting(4);  // would hang if fewer than four ran at once
  EXPECT_EQ(pool.started_workers(), 4u);
  gate.Open();
  pool.Close();
  EXPECT_EQ(ran.load(), 6);
  EXPECT_FALSE(pool.Submit([] {}));
}

// Tasks from two submitters, while workers keep going idle and the queue
// keeps filling up: a lost wake-up hangs here, a task run twice or dropped
// shows in the count.
TEST(ThreadPoolConcurrencyTest, RunsEveryTaskOnceWhileWorkersComeAndGo) {
  constexpr int kPerSubmitter = 2000;
  ThreadPool pool(4);
  ASSERT_TRUE(pool.Start(3).ok());
  std::atomic<int> ran{0};
  auto submit = [&] {
    for (int i = 0; i < kPerSubmitter; ++i) {
      ASSERT_TRUE(pool.Submit([&] {
        if (ran.fetch_add(1) % 64 == 0) std::this_thread::yield();
      }));
    }
  };
  std::thread other(submit);
  submit();
  other.join();
  EXPECT_LE(pool.started_workers(), 3u);
  pool.Close();
  EXPECT_EQ(ran.load(), 2 * kPerSubmitter);
}

}  // namespace
}  // namespace plugin_server
