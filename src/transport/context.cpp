/*
 * Derives contexts by copying and changing the copy, so the source keeps its own limits, and
 * reports how long a call may run and why it must stop.
 */
#include "transport/context.h"

#include <algorithm>
#include <cstdio>

namespace transport {

Context Context::WithTimeout(Clock::Duration timeout) const {
  Context derived = *this;
  Clock::TimePoint limit = clock_->Now() + timeout;
  // A nested timeout can only shorten: with 5s left, asking for 10s keeps both the old deadline
  // and the timeout_ that Expired prints.
  if (!deadline_ || limit < *deadline_) {
    derived.deadline_ = limit;
    derived.timeout_ = timeout;
  }
  return derived;
}

Context Context::WithCancellation(std::shared_ptr<const Cancellation> cancellation) const {
  Context derived = *this;
  derived.cancellation_ = std::move(cancellation);
  return derived;
}

Context Context::WithCall(common::CallRecord* call) const {
  Context derived = *this;
  derived.call_ = call;
  return derived;
}

void Context::SleepFor(Clock::Duration duration) const {
  if (cancellation_) {
    clock_->SleepUnlessCancelled(duration, *cancellation_);
  } else {
    clock_->SleepFor(duration);
  }
}

std::optional<Clock::Duration> Context::Remaining() const {
  if (!deadline_) return std::nullopt;
  // Clamped, so a passed deadline gives zero, while nullopt means there is no deadline.
  return std::max(Clock::Duration::zero(), *deadline_ - clock_->Now());
}

common::Status Context::Err() const {
  // Tested first, so a call both cancelled and late reports kCancelled.
  if (Cancelled()) return common::Status::Error(kCancelledText, common::ErrorKind::kCancelled);
  if (!Done()) return {};
  return Expired();
}

common::Status Context::Expired() const {
  return common::Status::Error(
      std::string(kDeadlineExceededText) + " (after " + FormatDuration(timeout_) + ")",
      common::ErrorKind::kDeadlineExceeded);
}

std::string FormatDuration(Clock::Duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  char text[32];
  // Rounds to one decimal: 1500 ms gives 1.5s and 1999 ms gives 2.0s, while an exact 2000 ms has
  // already returned 2s.
  std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace transport
