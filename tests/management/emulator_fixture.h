// A local tenant on loopback and a client configured for it, with a clock
// that records waits instead of sleeping.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "emulator.h"
#include "internal/client/clock.h"
#include "management/management.h"

namespace management::testing {

// Time for the client under test: it starts at the real time and then moves only when SleepFor or
// Advance is called. A wait therefore returns at once but still shifts Now by its length. The
// mutex guards the time and the recorded waits together.
class FakeClock final : public ossel::internal::client::Clock {
 public:
  FakeClock() : now_(std::chrono::system_clock::now()) {}
  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void SleepFor(Duration duration) const override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(duration);
    now_ += duration;
  }
  void Advance(Duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  long long UnixSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
  }

 private:
  mutable std::mutex mutex_;
  // Mutable because SleepFor is const in the Clock interface yet has to move the time and record
  // the wait.
  mutable TimePoint now_;
  mutable std::vector<Duration> sleeps_;
};

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { StartEmulator({}); }

  // Sets SSL_CERT_FILE for the whole process, so this must run before Connect. A failed ASSERT
  // leaves only this helper, with emulator_ unchanged.
  void StartEmulator(ossel_emulator::Options options) {
    auto started = ossel_emulator::Emulator::Start(std::move(options));
    ASSERT_TRUE(started.ok()) << started.status().message();
    emulator_ = std::move(*started);
    ::setenv("SSL_CERT_FILE", emulator_->ca_path().c_str(), 1);
  }

  // An empty domain means the emulator's own. On failure this records the error and returns
  // nullptr, so callers must check the result before using it.
  std::shared_ptr<Management> Connect(std::vector<Option> options = {}, std::string domain = "") {
    options.push_back(WithClock(clock_));
    auto made = New(domain.empty() ? emulator_->domain() : domain, emulator_->client_id(),
                    emulator_->client_secret(), std::move(options));
    EXPECT_TRUE(made.ok()) << made.status().message();
    return made.ok() ? *made : nullptr;
  }

  std::vector<ossel_emulator::JournalEntry> JournalFor(const std::string& path_prefix) const {
    std::vector<ossel_emulator::JournalEntry> found;
    for (auto& entry : emulator_->Journal()) {
      // A pure prefix match: "/api/v2/clients" also finds "/api/v2/clients/c1".
      if (entry.path.rfind(path_prefix, 0) == 0) found.push_back(entry);
    }
    return found;
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<ossel_emulator::Emulator> emulator_;
};

}  // namespace management::testing
