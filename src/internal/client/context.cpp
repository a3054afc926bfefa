/*
 * Derives contexts with a deadline and reports when one has passed.
 */
#include "internal/client/context.h"

#include <algorithm>

namespace internal::client {

Context Context::WithTimeout(Clock::Duration timeout) const {
  Context derived = *this;
  Clock::TimePoint limit = clock_->Now() + timeout;
  // A nested timeout can only shorten the deadline: with 10 s left, asking for 30 s keeps 10 s.
  derived.deadline_ = deadline_ ? std::min(*deadline_, limit) : limit;
  return derived;
}

common::Status Context::Err() const {
  if (!Done()) return {};
  return common::Status::Error(kDeadlineExceededText, common::ErrorKind::kDeadlineExceeded);
}

}  // namespace internal::client
