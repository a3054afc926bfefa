#include "plugin_server/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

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

}  // namespace
}  // namespace plugin_server
