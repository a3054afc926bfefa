/*
 * Keeps a token count that is brought up to date when a request arrives, with no timer. Set starts
 * a full bucket, Take refills and then spends, and Clear turns the limit off; one mutex guards the
 * state they share.
 */
#include "rate_bucket.h"

#include <algorithm>
#include <cmath>

namespace ossel_emulator {

void RateBucket::Set(double rate, int burst) {
  std::lock_guard lock(mu_);
  rate_ = rate;
  burst_ = burst;
  tokens_ = burst;
  filled_at_ = Clock::now();
}

void RateBucket::Clear() {
  std::lock_guard lock(mu_);
  rate_.reset();
  refused_ = 0;
}

RateBucket::Taken RateBucket::Take(Clock::time_point now) {
  std::lock_guard lock(mu_);
  Taken taken;
  if (!rate_) return taken;
  // With burst 10, rate 2 and 3 tokens, 1.5 seconds refill to 6 and this request leaves 5, so the
  // bucket is full again in 2.5 seconds. An earlier `now` adds nothing and keeps filled_at_, so
  // time is not counted twice.
  const double elapsed = std::chrono::duration<double>(now - filled_at_).count();
  if (elapsed > 0) {
    tokens_ = std::min<double>(burst_, tokens_ + elapsed * *rate_);
    filled_at_ = now;
  }
  if (tokens_ >= 1) {
    tokens_ -= 1;
  } else {
    taken.allowed = false;
    ++refused_;
  }
  const double to_full = (burst_ - tokens_) / *rate_;
  // Reset is a Unix time, which steady_clock cannot give, so the system clock is read here.
  const auto unix_now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  taken.headers = {
      {"X-RateLimit-Limit", std::to_string(burst_)},
      {"X-RateLimit-Remaining", std::to_string(static_cast<long long>(std::floor(tokens_)))},
      {"X-RateLimit-Reset", std::to_string(static_cast<long long>(std::ceil(unix_now + to_full)))},
  };
  return taken;
}

int RateBucket::refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

}  // namespace ossel_emulator
