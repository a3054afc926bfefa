// Time as the transport chain sees it; tests inject a clock that does not
// really sleep so that the long waits of the retry and token rules run fast.
#pragma once

#include <chrono>
#include <memory>

namespace transport {

class Cancellation;

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = std::chrono::system_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  virtual void SleepFor(Duration duration) const = 0;
  // A wait that a cancellation cuts short. A clock that does not really sleep
  // records it as a plain SleepFor.
  virtual void SleepUnlessCancelled(Duration duration, const Cancellation&) const {
    SleepFor(duration);
  }
};

// On a fiber its sleeps are loop timers that suspend the fiber.
class SystemClock final : public Clock {
 public:
  TimePoint Now() const override;
  void SleepFor(Duration duration) const override;
  void SleepUnlessCancelled(Duration duration, const Cancellation& cancellation) const override;
};

std::shared_ptr<const Clock> DefaultClock();

}  // namespace transport
