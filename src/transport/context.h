// The per-call context: the clock, an optional deadline and an optional
// cancellation. The context is the one place that decides a call has run out
// of time or been called off.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/call_record.h"
#include "common/status.h"
#include "transport/cancellation.h"
#include "transport/clock.h"

namespace transport {

inline constexpr char kDeadlineExceededText[] = "context deadline exceeded";
inline constexpr char kCancelledText[] =
    "cancelled: the plug-in's host went away or stopped the run before the request finished";

class Context {
 public:
  // A context that never ends.
  explicit Context(std::shared_ptr<const Clock> clock = DefaultClock())
      : clock_(std::move(clock)) {}

  // Ends after `timeout`, or with this context when that comes first.
  Context WithTimeout(Clock::Duration timeout) const;
  // Ends when `cancellation` is cancelled; contexts derived from it carry it.
  Context WithCancellation(std::shared_ptr<const Cancellation> cancellation) const;
  // Counts each request sent under it in `call` (null: none), which must
  // outlive the request.
  Context WithCall(common::CallRecord* call) const;
  common::CallRecord* call() const { return call_; }

  const Clock& clock() const { return *clock_; }
  const std::shared_ptr<const Clock>& shared_clock() const { return clock_; }
  const std::optional<Clock::TimePoint>& deadline() const { return deadline_; }
  // The time left before the deadline (never negative); none without one.
  std::optional<Clock::Duration> Remaining() const;

  bool Cancelled() const { return cancellation_ && cancellation_->cancelled(); }
  // What can cancel the context; none when nothing can.
  const std::shared_ptr<const Cancellation>& cancellation() const { return cancellation_; }
  bool Done() const { return Cancelled() || (deadline_ && clock_->Now() >= *deadline_); }
  // Once the context has ended, Expired() or a kCancelled error; OK before.
  common::Status Err() const;
  // Waits on the context's clock; a cancellation cuts the wait short.
  void SleepFor(Clock::Duration duration) const;
  // "context deadline exceeded (after 60s)", naming the time the call was given.
  common::Status Expired() const;

 private:
  std::shared_ptr<const Clock> clock_;
  std::optional<Clock::TimePoint> deadline_;
  Clock::Duration timeout_{};  // what the deadline was set from
  std::shared_ptr<const Cancellation> cancellation_;
  common::CallRecord* call_ = nullptr;
};

// "60s", "1.5s", "250ms".
std::string FormatDuration(Clock::Duration duration);

}  // namespace transport
