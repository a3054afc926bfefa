// Paces requests by the rate limit the service reports on every answer
// (X-RateLimit-Limit, -Remaining and -Reset), shared by every worker of one
// client: when the bucket is about to run dry, a request waits for the
// tokens that refill it instead of being sent into a 429. The 429 retry
// (rate_limit_policy.h) stays for when the estimate is wrong.
#pragma once

#include <mutex>

#include "transport/policy.h"

namespace transport {

class PacingPolicy final : public Policy {
 public:
  common::StatusOr<Response> Send(Request request, const NextPolicy& next,
                                  const Context& context) override;

 private:
  // Takes a place for one request; how long it must wait before it is sent.
  Clock::Duration Reserve(Clock::TimePoint now);
  // What an answer (or a failed exchange, `response` null) says of the bucket.
  void Observe(const Response* response, Clock::TimePoint now);

  std::mutex mu_;
  bool known_ = false;    // an answer carried the headers
  double limit_ = 0;      // the bucket's size
  double remaining_ = 0;  // tokens left when the last answer was made
  Clock::TimePoint seen_at_;
  long long reset_unix_ = 0;  // when the bucket is full again
  double unseen_ = 0;         // requests the last answer may not have counted
  int outstanding_ = 0;       // reserved and not answered yet
  double rate_ = 0;           // tokens per second, as estimated; 0: unknown
};

}  // namespace transport
