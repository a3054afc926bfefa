// Waits out 429 answers and resends the same bytes until another answer
// comes back or the call's deadline passes. Nothing else is retried.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "transport/policy.h"

namespace transport {

inline constexpr std::chrono::seconds kDefaultRateLimitDelay{5};
inline constexpr std::chrono::hours kMaxRateLimitDelay{24};
inline constexpr std::chrono::milliseconds kFirstPastResetBackoff{100};

// The wait before the next attempt after a 429 with this X-RateLimit-Reset
// value (Unix seconds), at the given Unix time in whole seconds. Zero or
// less: the reset has passed.
std::chrono::seconds RateLimitDelay(const std::optional<std::string>& reset_header,
                                    long long now_unix);

// The wait after a 429 whose reset has already passed: 100 ms doubling with
// each such answer of one call (`step` counts them from 0), times `jitter`
// (in [0.8, 1.2]), never longer than the wait for a 429 without a reset.
// Without it a skewed clock or a stale header makes a hot loop.
Clock::Duration PastResetBackoff(int step, double jitter);

// A factor drawn uniformly from [0.8, 1.2].
double UniformJitter();

class RateLimitPolicy final : public Policy {
 public:
  explicit RateLimitPolicy(std::function<double()> jitter = UniformJitter)
      : jitter_(std::move(jitter)) {}
  common::StatusOr<Response> Send(Request request, const NextPolicy& next,
                                  const Context& context) override;

 private:
  std::function<double()> jitter_;
};

}  // namespace transport
