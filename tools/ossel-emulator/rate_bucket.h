// The tenant's rate limit, when asked for: a token bucket of `burst` tokens
// that refills at `rate` per second; each API request takes one, and one that
// finds the bucket empty is answered 429.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ossel_emulator {

class RateBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // rate > 0 per second, burst >= 1; the bucket starts full.
  void Set(double rate, int burst);
  void Clear();

  struct Taken {
    bool allowed = true;
    // X-RateLimit-Limit, -Remaining and -Reset (Unix seconds at which the
    // bucket is full again); empty when no bucket is set.
    std::map<std::string, std::string> headers;
  };
  // Takes a token for one request, at `now`.
  Taken Take(Clock::time_point now = Clock::now());

  int refused() const;  // requests answered 429 so far

 private:
  mutable std::mutex mu_;
  std::optional<double> rate_;
  int burst_ = 0;
  double tokens_ = 0;
  Clock::time_point filled_at_{};
  int refused_ = 0;
};

}  // namespace ossel_emulator
