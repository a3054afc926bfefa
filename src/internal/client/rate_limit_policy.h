// Waits out 429 answers and resends the same bytes until another answer
// comes back or the call's deadline passes. Nothing else is retried.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "internal/client/policy.h"

namespace internal::client {

inline constexpr std::chrono::seconds kDefaultRateLimitDelay{5};
inline constexpr std::chrono::hours kMaxRateLimitDelay{24};

// The wait before the next attempt after a 429 with this X-RateLimit-Reset
// value (Unix seconds), at the given Unix time in whole seconds.
std::chrono::seconds RateLimitDelay(const std::optional<std::string>& reset_header,
                                    long long now_unix);

class RateLimitPolicy final : public Policy {
 public:
  common::StatusOr<Response> Send(Request& request, NextPolicy next, Context& context) override;
};

}  // namespace internal::client
