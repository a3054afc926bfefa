/*
 * Resends a request while the answer is 429, taking the wait from the reset header. Other answers
 * and errors go straight back, and a wait that would reach the deadline ends in a cancelled error.
 */
#include "internal/client/rate_limit_policy.h"

#include <algorithm>
#include <charconv>

namespace internal::client {

std::chrono::seconds RateLimitDelay(const std::optional<std::string>& reset_header,
                                    long long now_unix) {
  if (!reset_header) return kDefaultRateLimitDelay;
  const std::string& text = *reset_header;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // std::from_chars accepts a minus sign but no plus, so a leading plus is skipped by hand.
  if (begin != end && *begin == '+') ++begin;
  long long reset = 0;
  auto [stop, error] = std::from_chars(begin, end, reset);
  // The whole text must be a number in range: "12.5" stops at the dot and gives the 5-second
  // default.
  if (error != std::errc() || stop != end || begin == end) return kDefaultRateLimitDelay;
  // Far beyond any request's deadline; keeps the time arithmetic in range
  // whatever the header says.
  constexpr long long kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(kMaxRateLimitDelay).count();
  long long delay = 0;
  if (__builtin_sub_overflow(reset, now_unix, &delay)) delay = reset < 0 ? -kLimit : kLimit;
  // At Unix time 1000, a reset of 1010 gives 10 seconds and one of 990 gives -10, which Send takes
  // as no wait.
  return std::chrono::seconds(std::clamp(delay, -kLimit, kLimit));
}

common::StatusOr<Response> RateLimitPolicy::Send(Request& request, NextPolicy next,
                                                 Context& context) {
  // The body is already held in memory, so every attempt resends the same bytes.
  const Request original = request;
  for (int attempt = 0;; ++attempt) {
    Request copy = original;
    auto response = next.Send(copy, context);
    if (!response.ok() || response->status != 429) return response;

    const Clock& clock = context.clock();
    auto now = clock.Now();
    long long now_unix =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    auto delay = RateLimitDelay(response->headers.Get("X-RateLimit-Reset"), now_unix);
    if (delay <= std::chrono::seconds::zero()) {
      // Nothing sleeps on this path, so this check is what ends the loop once the context is done.
      if (context.Done()) break;
      continue;
    }
    const auto& deadline = context.deadline();
    // With 3 seconds left and a delay of 5, it sleeps the 3 and gives up without another attempt.
    if (deadline && *deadline <= now + delay) {
      clock.SleepFor(*deadline - now);
      break;
    }
    clock.SleepFor(delay);
  }
  return common::Status::Error("context canceled while waiting for the rate limit to reset",
                               common::ErrorKind::kCancelled);
}

}  // namespace internal::client
