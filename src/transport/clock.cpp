/*
 * Provides real time and sleeps that suspend a fiber but block a plain thread, so a sleeping fiber
 * leaves its loop free to run others.
 */
#include "transport/clock.h"

#include <thread>

#include "transport/cancellation.h"
#include "transport/fiber.h"

namespace transport {

Clock::TimePoint SystemClock::Now() const { return std::chrono::system_clock::now(); }

void SystemClock::SleepFor(Duration duration) const {
  if (duration <= Duration::zero()) return;
  if (CurrentFiber() != nullptr) {
    SleepOnFiber(duration, nullptr);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void SystemClock::SleepUnlessCancelled(Duration duration, const Cancellation& cancellation) const {
  // A zero or negative duration returns before the cancellation is looked at.
  if (duration <= Duration::zero()) return;
  if (CurrentFiber() != nullptr) {
    SleepOnFiber(duration, &cancellation);
  } else {
    cancellation.WaitFor(duration);
  }
}

std::shared_ptr<const Clock> DefaultClock() {
  // Built on the first call, and thread-safe by the language's rule for local statics.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace transport
