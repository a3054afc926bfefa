/*
 * Sets a flag and wakes the threads sleeping on it.
 */
#include "transport/cancellation.h"

namespace transport {

void Cancellation::Cancel() {
  {
    // Held while storing, so a waiter cannot miss the notification between checking the flag and
    // going to sleep.
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
  }
  woken_.notify_all();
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
