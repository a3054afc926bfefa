/*
 * Sets a one-way flag and tells two kinds of waiter: threads asleep in WaitFor and callbacks
 * registered through AddWaker.
 */
#include "transport/cancellation.h"

namespace transport {

void Cancellation::Cancel() {
  {
    std::lock_guard lock(mutex_);
    // Stored under the mutex so that WaitFor cannot test the flag, miss the notify and sleep out
    // its full duration.
    cancelled_.store(true, std::memory_order_release);
    // Under the lock, so that no waker runs once it has been removed.
    for (auto& [id, wake] : wakers_) wake();
  }
  woken_.notify_all();
}

int Cancellation::AddWaker(std::function<void()> wake) const {
  std::lock_guard lock(mutex_);
  // Tested under the lock Cancel takes, so a waker added during a cancellation is not missed.
  if (cancelled()) wake();
  const int id = next_waker_++;
  wakers_.emplace(id, std::move(wake));
  return id;
}

void Cancellation::RemoveWaker(int id) const {
  std::lock_guard lock(mutex_);
  wakers_.erase(id);
}

void Cancellation::WaitFor(Clock::Duration duration) const {
  std::unique_lock lock(mutex_);
  woken_.wait_for(lock, duration, [this] { return cancelled(); });
}

const std::shared_ptr<Cancellation>& ProcessCancellation() {
  static const auto source = std::make_shared<Cancellation>();
  return source;
}

}  // namespace transport
