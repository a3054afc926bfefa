// The per-call context: the clock and an optional deadline. The context is
// the one place that decides a call has run out of time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/status.h"
#include "transport/clock.h"

namespace transport {

inline constexpr char kDeadlineExceededText[] = "context deadline exceeded";

class Context {
 public:
  // A context that never ends.
  explicit Context(std::shared_ptr<const Clock> clock = DefaultClock())
      : clock_(std::move(clock)) {}

  // Ends after `timeout`, or with this context when that comes first.
  Context WithTimeout(Clock::Duration timeout) const;

  const Clock& clock() const { return *clock_; }
  const std::shared_ptr<const Clock>& shared_clock() const { return clock_; }
  const std::optional<Clock::TimePoint>& deadline() const { return deadline_; }
  // The time left before the deadline (never negative); none without one.
  std::optional<Clock::Duration> Remaining() const;

  bool Done() const { return deadline_ && clock_->Now() >= *deadline_; }
  // Once the context has ended, Expired(); OK before.
  common::Status Err() const;
  // "context deadline exceeded (after 60s)", naming the time the call was given.
  common::Status Expired() const;

 private:
  std::shared_ptr<const Clock> clock_;
  std::optional<Clock::TimePoint> deadline_;
  Clock::Duration timeout_{};  // what the deadline was set from
};

// "60s", "1.5s", "250ms".
std::string FormatDuration(Clock::Duration duration);

}  // namespace transport
