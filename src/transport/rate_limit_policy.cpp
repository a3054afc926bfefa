#include "transport/rate_limit_policy.h"

#include <algorithm>
#include <charconv>
#include <random>

namespace transport {

std::chrono::seconds RateLimitDelay(const std::optional<std::string>& reset_header,
                                    long long now_unix) {
  if (!reset_header) return kDefaultRateLimitDelay;
  const std::string& text = *reset_header;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  long long reset = 0;
  auto [stop, error] = std::from_chars(begin, end, reset);
  // A partly read value such as "12x", an empty one or one too large for long long is treated like
  // a missing header.
  if (error != std::errc() || stop != end || begin == end) return kDefaultRateLimitDelay;
  // Far beyond any request's deadline; keeps the time arithmetic in range
  // whatever the header says.
  constexpr long long kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(kMaxRateLimitDelay).count();
  long long delay = 0;
  if (__builtin_sub_overflow(reset, now_unix, &delay)) delay = reset < 0 ? -kLimit : kLimit;
  return std::chrono::seconds(std::clamp(delay, -kLimit, kLimit));
}

Clock::Duration PastResetBackoff(int step, double jitter) {
  const Clock::Duration cap = kDefaultRateLimitDelay;
  Clock::Duration nominal = kFirstPastResetBackoff;
  // Stopping at the cap keeps a large step from overflowing. Steps 0, 1 and 2 give 100, 200 and
  // 400 ms; from step 6 on (6400 ms) even a factor of 0.8 ends at the 5 s cap.
  for (int i = 0; i < step && nominal < cap; ++i) nominal *= 2;
  const auto jittered = std::chrono::duration_cast<Clock::Duration>(
      std::chrono::duration<double, Clock::Duration::period>(static_cast<double>(nominal.count()) *
                                                             std::clamp(jitter, 0.8, 1.2)));
  return std::min(jittered, cap);
}

double UniformJitter() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.8, 1.2)(engine);
}

namespace {

// A call that ran out of time while every answer was a 429: the deadline's
// text, then how many 429s came and the rate-limit headers of the last one.
common::Status RateLimitedUntilTheEnd(const common::Status& ended, int answers,
                                      const Headers& last) {
  std::string held;
  for (const auto& [name, value] : last.fields()) {
    const bool rate_limit =
        name.size() > 12 && EqualsIgnoringCase(name.substr(0, 12), "X-RateLimit-");
    if (!rate_limit && !EqualsIgnoringCase(name, "Retry-After")) continue;
    held += (held.empty() ? "" : ", ") + name + ": " + value;
  }
  common::Status said = common::Status::Error(
      ended.message() + ": the tenant answered 429 Too Many Requests for the whole time (" +
          std::to_string(answers) + (answers == 1 ? " answer" : " answers") + "); the last held " +
          (held.empty() ? "no X-RateLimit-* or Retry-After header" : held),
      ended.kind());
  // An attempt cut off in flight may have been carried out.
  return ended.outcome_unknown() ? std::move(said).WithOutcomeUnknown() : said;
}

}  // namespace

common::StatusOr<Response> RateLimitPolicy::Send(Request request, const NextPolicy& next,
                                                 const Context& context) {
  const Clock& clock = context.clock();
  int past_resets = 0;
  int rate_limited = 0;
  Headers last_headers;
  for (;;) {
    // `request` keeps the bytes; every attempt sends a copy of them.
    auto response = next.Send(request, context);
    if (!response.ok() && rate_limited > 0 &&
        response.status().kind() == common::ErrorKind::kDeadlineExceeded) {
      // The deadline came while the tenant still refused: say so, not just
      // that time ran out.
      return RateLimitedUntilTheEnd(response.status(), rate_limited, last_headers);
    }
    if (!response.ok() || response->status != 429) return response;
    ++rate_limited;
    last_headers = response->headers;

    const long long now_unix =
        std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch()).count();
    Clock::Duration wait = RateLimitDelay(response->headers.Get("X-RateLimit-Reset"), now_unix);
    if (wait <= Clock::Duration::zero()) wait = PastResetBackoff(past_resets++, jitter_());
    if (auto remaining = context.Remaining(); remaining && *remaining <= wait) wait = *remaining;
    context.SleepFor(wait);
    if (context.Done()) {
      const common::Status ended = context.Err();
      if (ended.kind() != common::ErrorKind::kDeadlineExceeded) return ended;
      return RateLimitedUntilTheEnd(ended, rate_limited, last_headers);
    }
  }
}

}  // namespace transport
