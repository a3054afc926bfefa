#include "transport/pacing_policy.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace transport {
namespace {

// One token stays in the bucket as a margin for requests of other clients
// and for the estimate's error.
constexpr double kSpareTokens = 1;
// An estimate of the refill rate fades slowly, so that a lower limit is
// learned too.
constexpr double kRateFade = 0.999;

std::optional<double> Number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

double Seconds(Clock::Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

Clock::Duration PacingPolicy::Reserve(Clock::TimePoint now) {
  std::lock_guard lock(mu_);
  ++outstanding_;
  if (!known_) return Clock::Duration::zero();
  const double refilled = rate_ > 0 ? rate_ * std::max(0.0, Seconds(now - seen_at_)) : 0;
  const double available = std::min(limit_, remaining_ + refilled) - unseen_;
  unseen_ += 1;
  const double missing = 1 + kSpareTokens - available;
  if (missing <= 0) return Clock::Duration::zero();
  // Never longer than the bucket takes to fill again, as the service says.
  const double unix_now = Seconds(now.time_since_epoch());
  const double to_full = std::max(1.0, static_cast<double>(reset_unix_) - unix_now);
  const double wait = rate_ > 0 ? std::min(missing / rate_, to_full) : to_full;
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(wait));
}

void PacingPolicy::Observe(const Response* response, Clock::TimePoint now) {
  std::lock_guard lock(mu_);
  --outstanding_;
  if (response == nullptr) return;
  const auto limit = Number(response->headers.Get("X-RateLimit-Limit"));
  const auto remaining = Number(response->headers.Get("X-RateLimit-Remaining"));
  const auto reset = Number(response->headers.Get("X-RateLimit-Reset"));
  if (!limit || !remaining || !reset || *limit < 1 || *remaining < 0) return;
  known_ = true;
  limit_ = *limit;
  remaining_ = std::min(*remaining, *limit);
  seen_at_ = now;
  reset_unix_ = static_cast<long long>(*reset);
  // Those in flight may have reached the service after this answer was made.
  unseen_ = outstanding_;
  // The tokens missing, less one for the fraction Remaining rounds away,
  // refill by Reset (whole seconds, rounded up): never more than the rate.
  const double to_reset = *reset - Seconds(now.time_since_epoch());
  const double missing = limit_ - remaining_ - 1;
  if (missing >= 1 && to_reset > 0) rate_ = std::max(missing / to_reset, rate_ * kRateFade);
}

common::StatusOr<Response> PacingPolicy::Send(Request request, const NextPolicy& next,
                                              const Context& context) {
  Clock::Duration wait = Reserve(context.clock().Now());
  if (wait > Clock::Duration::zero()) {
    if (auto remaining = context.Remaining(); remaining && *remaining < wait) wait = *remaining;
    context.SleepFor(wait);
    if (context.Done()) {
      Observe(nullptr, context.clock().Now());
      return context.Err();
    }
  }
  auto response = next.Send(std::move(request), context);
  Observe(response.ok() ? &*response : nullptr, context.clock().Now());
  return response;
}

}  // namespace transport
