// The per-call context: the clock and an optional deadline.
#pragma once

#include <memory>
#include <optional>

#include "common/status.h"
#include "internal/client/clock.h"

namespace internal::client {

inline constexpr char kDeadlineExceededText[] = "context deadline exceeded";

class Context {
 public:
  // A context that never ends.
  explicit Context(std::shared_ptr<const Clock> clock = DefaultClock())
      : clock_(std::move(clock)) {}

  Context WithTimeout(Clock::Duration timeout) const;

  const Clock& clock() const { return *clock_; }
  const std::shared_ptr<const Clock>& shared_clock() const { return clock_; }
  const std::optional<Clock::TimePoint>& deadline() const { return deadline_; }

  bool Done() const { return deadline_ && clock_->Now() >= *deadline_; }
  // The context's own error once it has ended.
  common::Status Err() const;

 private:
  std::shared_ptr<const Clock> clock_;
  std::optional<Clock::TimePoint> deadline_;
};

}  // namespace internal::client
