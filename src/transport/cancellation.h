// A flag that ends every call made under it: set once, seen by each context
// that carries it (and every context derived from those), and it wakes the
// waits made through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "transport/clock.h"

namespace transport {

class Cancellation {
 public:
  // Idempotent; wakes every WaitFor at once.
  void Cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Sleeps for `duration` of real time, or until cancelled.
  void WaitFor(Clock::Duration duration) const;
  // Runs `wake` on the cancelling thread when cancelled (at once when it is
  // already), for waits this class cannot see, such as a transfer's poll.
  // Once RemoveWaker returns, `wake` no longer runs.
  int AddWaker(std::function<void()> wake) const;
  void RemoveWaker(int id) const;

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable woken_;
  mutable std::map<int, std::function<void()>> wakers_;
  mutable int next_waker_ = 0;
};

// The plug-in process's own source: cancelled when its host goes away, and
// carried by the management clients the provider configures.
const std::shared_ptr<Cancellation>& ProcessCancellation();

}  // namespace transport
