// Pacing by the rate-limit headers, against a tenant's token bucket run on a
// clock that only moves when someone waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator.h"
#include "transport/curl_transport.h"
#include "transport/pacing_policy.h"
#include "transport/policy.h"
#include "transport/rate_limit_policy.h"

namespace transport {
namespace {

class SteppedClock final : public Clock {
 public:
  TimePoint Now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void SleepFor(Duration d) const override {
    std::lock_guard lock(mu_);
    now_ += d;
    ++sleeps_;
  }
  void Advance(Duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  int sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  mutable std::mutex mu_;
  mutable TimePoint now_ = std::chrono::system_clock::now();
  mutable int sleeps_ = 0;
};

// The service's bucket, on the test's clock: `burst` tokens refilled at
// `rate` per second; every answer carries the three headers.
class BucketTenant final : public Transport {
 public:
  BucketTenant(std::shared_ptr<SteppedClock> clock, double rate, int burst, bool headers = true)
      : clock_(std::move(clock)),
        rate_(rate),
        burst_(burst),
        headers_(headers),
        tokens_(burst),
        at_(clock_->Now()) {}

  common::StatusOr<Response> Do(const Request&, const Context&) override {
    const auto now = clock_->Now();
    tokens_ = std::min<double>(burst_,
                               tokens_ + rate_ * std::chrono::duration<double>(now - at_).count());
    at_ = now;
    Response response;
    if (tokens_ >= 1) {
      tokens_ -= 1;
      response.status = 200;
    } else {
      response.status = 429;
      ++refused_;
    }
    const double unix_now = std::chrono::duration<double>(now.time_since_epoch()).count();
    const double reset = std::ceil(unix_now + (burst_ - tokens_) / rate_);
    if (headers_ || response.status == 429) {
      response.headers.Set("X-RateLimit-Reset", std::to_string(static_cast<long long>(reset)));
    }
    if (headers_) {
      response.headers.Set("X-RateLimit-Limit", std::to_string(burst_));
      response.headers.Set("X-RateLimit-Remaining",
                           std::to_string(static_cast<long long>(std::floor(tokens_))));
    }
    return response;
  }
  int refused() const { return refused_; }

 private:
  std::shared_ptr<SteppedClock> clock_;
  double rate_;
  int burst_;
  bool headers_;
  double tokens_;
  Clock::TimePoint at_;
  int refused_ = 0;
};

Request Get() {
  Request request;
  request.method = "GET";
  request.url = "https://tenant.example/api/v2/rules";
  return request;
}

// 300 requests one after another against 10 requests/s with a burst of 5:
// paced, the bucket is never found empty; without pacing every fifth or so
// is answered 429 and waited out.
TEST(PacingPolicy, WaitsForTokensInsteadOfSendingIntoA429) {
  struct Case {
    const char* what;
    bool paced;
    bool headers;
    int most_refused;
    int least_refused;
  } cases[] = {
      {"paced", true, true, 3, 0},
      {"only the 429 retry", false, true, 300, 30},
      {"paced, but the tenant sends no headers", true, false, 300, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto clock = std::make_shared<SteppedClock>();
    auto tenant = std::make_shared<BucketTenant>(clock, 10, 5, c.headers);
    std::vector<std::shared_ptr<Policy>> policies = {std::make_shared<RateLimitPolicy>()};
    if (c.paced) policies.push_back(std::make_shared<PacingPolicy>());
    Pipeline pipeline(policies, tenant);
    const Context context(clock);
    for (int i = 0; i < 300; ++i) {
      auto response = pipeline.Send(Get(), context);
      ASSERT_TRUE(response.ok()) << response.status().message();
      ASSERT_EQ(response->status, 200);
    }
    EXPECT_LE(tenant->refused(), c.most_refused);
    EXPECT_GE(tenant->refused(), c.least_refused);
  }
}

TEST(PacingPolicy, NeverWaitsWhileTheBucketHoldsEnough) {
  auto clock = std::make_shared<SteppedClock>();
  // The caller asks more slowly than the tenant refills.
  auto tenant = std::make_shared<BucketTenant>(clock, 1000, 50);
  Pipeline pipeline({std::make_shared<PacingPolicy>()}, tenant);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(pipeline.Send(Get(), Context(clock)).ok());
    clock->Advance(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(clock->sleeps(), 0);
  EXPECT_EQ(tenant->refused(), 0);
}

// The real thing: workers of one client share what the headers say, so
// together they stay under the emulator's bucket (counts only, no timing).
TEST(PacingPolicy, ParallelWorkersShareThePaceUnderTheEmulatorsBucket) {
  auto started = ossel_emulator::Emulator::Start({});
  ASSERT_TRUE(started.ok()) << started.status().message();
  auto& emulator = **started;
  ::setenv("SSL_CERT_FILE", emulator.ca_path().c_str(), 1);
  auto curl = CurlTransport::Create();
  ASSERT_TRUE(curl.ok()) << curl.status().message();
  emulator.SetRateLimit(100, 10);
  Pipeline pipeline({std::make_shared<RateLimitPolicy>(), std::make_shared<PacingPolicy>()}, *curl);
  constexpr int kWorkers = 8, kEach = 40;
  std::atomic<int> failed{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        Request request = Get();
        request.url = emulator.base_url() + "/api/v2/rules";
        auto response = pipeline.Send(request, Context().WithTimeout(std::chrono::seconds(60)));
        // Without a token the emulator answers 401; what counts is that it
        // answered, and the bucket took a token for it.
        if (!response.ok() || response->status == 429) ++failed;
      }
    });
  }
  for (auto& t : workers) t.join();
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(failed.load(), 0);
  // At most 1% of the requests found the bucket empty.
  EXPECT_LE(emulator.rate_limited(), kWorkers * kEach / 100);
}

}  // namespace
}  // namespace transport
