// A clock that records waits instead of sleeping, so retry and token tests
// run at once and can check what would have been waited.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "transport/clock.h"

namespace test_support {

class FakeClock final : public transport::Clock {
 public:
  FakeClock() : now_(std::chrono::system_clock::now()) {}
  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void SleepFor(Duration duration) const override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ += duration;
  }
  void Advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  long long UnixSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  }

 private:
  mutable std::mutex mutex_;
  mutable TimePoint now_;
  mutable std::vector<Duration> sleeps_;
};

}  // namespace test_support
