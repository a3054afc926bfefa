#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "emulator_fixture.h"

namespace management {
namespace {

using std::chrono::seconds;
using test_support::EmulatorTest;

class RetryTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    client_ = Connect();
    ASSERT_NE(client_, nullptr);
  }
  void Fail429(std::map<std::string, std::string> headers, int times) {
    emulator_->AddFault({"", "/api/v2/rules*", 429, "", std::move(headers), 0, times, false});
  }
  std::shared_ptr<Management> client_;
};

TEST_F(RetryTest, WaitsUntilTheResetAndResendsTheSameBody) {
  Fail429({{"X-RateLimit-Reset", std::to_string(clock_->UnixSeconds() + 2)}}, 1);
  Rule rule;
  rule.Name = "r";
  rule.Script = "s";
  ASSERT_TRUE(client_->Rule.Create(rule).ok());
  EXPECT_EQ(clock_->sleeps(), (std::vector<internal::client::Clock::Duration>{seconds(2)}));
  auto journal = JournalFor("/api/v2/rules");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].body, journal[1].body);
  EXPECT_EQ(journal[1].body, "{\"name\":\"r\",\"script\":\"s\"}\n");
}

TEST_F(RetryTest, DelayRules) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::vector<internal::client::Clock::Duration> sleeps;
  };
  const Case cases[] = {
      {{{"X-RateLimit-Reset", "1"}}, {}},
      {{}, {seconds(5)}},
      {{{"X-RateLimit-Reset", "later"}}, {seconds(5)}},
  };
  for (const auto& c : cases) {
    clock_ = std::make_shared<test_support::FakeClock>();
    auto client = Connect();
    Fail429(c.headers, 1);
    EXPECT_TRUE(client->Rule.List().ok());
    EXPECT_EQ(clock_->sleeps(), c.sleeps);
  }
}

TEST_F(RetryTest, EndlessRateLimitEndsAtTheDeadline) {
  Fail429({}, -1);
  auto listed = client_->Rule.List();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.status().message(), "context deadline exceeded");
  EXPECT_EQ(listed.status().kind(), common::ErrorKind::kDeadlineExceeded);
  internal::client::Clock::Duration waited{};
  for (auto sleep : clock_->sleeps()) waited += sleep;
  EXPECT_EQ(waited, seconds(60));
  EXPECT_EQ(JournalFor("/api/v2/rules").size(), 12u);
}

TEST_F(RetryTest, OtherStatusesAreNotRetried) {
  for (int status : {500, 503, 401}) {
    emulator_->ClearJournal();
    emulator_->AddFault({"GET", "/api/v2/rules", status, "", {}, 0, 1, false});
    auto listed = client_->Rule.List();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.status().api_status(), status);
    EXPECT_EQ(JournalFor("/api/v2/rules").size(), 1u);
  }
  EXPECT_TRUE(clock_->sleeps().empty());
}

class TokenTest : public EmulatorTest {};

TEST_F(TokenTest, ReusedUntilTenSecondsBeforeExpiry) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(emulator_->token_requests(), 1);  // the check inside New
  ASSERT_TRUE(client->Rule.List().ok());
  ASSERT_TRUE(client->Rule.List().ok());
  EXPECT_EQ(emulator_->token_requests(), 2);
  clock_->Advance(seconds(86389));
  ASSERT_TRUE(client->Rule.List().ok());
  EXPECT_EQ(emulator_->token_requests(), 2);
  clock_->Advance(seconds(2));
  ASSERT_TRUE(client->Rule.List().ok());
  EXPECT_EQ(emulator_->token_requests(), 3);
}

TEST_F(TokenTest, WithoutLifetimeReusedForEver) {
  ossel_emulator::Options options;
  options.expires_in = std::nullopt;
  StartEmulator(options);
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Rule.List().ok());
  clock_->Advance(std::chrono::hours(24 * 365 * 5));
  ASSERT_TRUE(client->Rule.List().ok());
  EXPECT_EQ(emulator_->token_requests(), 2);
}

TEST_F(TokenTest, BasicRejectedThenFormAcceptedAndRemembered) {
  ossel_emulator::Options options;
  options.accept_basic_auth = false;
  StartEmulator(options);
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Rule.List().ok());
  auto tokens = JournalFor("/oauth/token");
  ASSERT_EQ(tokens.size(), 3u);
  auto in_form = [](const ossel_emulator::JournalEntry& entry) {
    return entry.body.find("client_id=") != std::string::npos &&
           entry.body.find("client_secret=") != std::string::npos;
  };
  EXPECT_FALSE(in_form(tokens[0]));
  EXPECT_TRUE(in_form(tokens[1]));
  EXPECT_TRUE(in_form(tokens[2]));  // no Basic attempt once the style is known
  EXPECT_NE(tokens[1].body.find("grant_type=client_credentials"), std::string::npos);
  EXPECT_NE(tokens[1].body.find("audience=https%3A%2F%2F"), std::string::npos);
}

TEST_F(TokenTest, FormAnswerAsTextPlainIsAccepted) {
  emulator_->AddFault({"POST",
                       "/oauth/token",
                       200,
                       "access_token=from-form&token_type=bearer&expires_in=60",
                       {{"Content-Type", "text/plain; charset=utf-8"}},
                       0,
                       1,
                       false});
  auto client = Connect();
  EXPECT_NE(client, nullptr);
}

TEST_F(TokenTest, ConcurrentRequestsShareOneFetch) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  emulator_->SetLatencyMs(20);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        if (!client->Rule.List().ok()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(emulator_->token_requests(), 2);
}

class TraceTest : public EmulatorTest {};

TEST_F(TraceTest, DebugTracesEveryAttemptWithSecretsMasked) {
  auto client = Connect({WithDebug(true)});
  ASSERT_NE(client, nullptr);
  emulator_->AddFault(
      {"PUT", "/api/v2/rules-configs/k", 429, "", {{"X-RateLimit-Reset", "1"}}, 0, 1, false});
  ::testing::internal::CaptureStderr();
  RuleConfig config;
  config.Value = "very-secret-value";
  ASSERT_TRUE(client->RuleConfig.Upsert("k", config).ok());
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(log.find("very-secret-value"), std::string::npos) << log;
  EXPECT_EQ(log.find(emulator_->client_secret()), std::string::npos);
  EXPECT_EQ(log.find("Authorization"), std::string::npos);
  EXPECT_NE(log.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(log.find(std::string("User-Agent: ") + kProductToken), std::string::npos);
  std::regex request_entry(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \nPUT /api/v2/rules-configs/k HTTP/1.1)");
  auto count = std::distance(std::sregex_iterator(log.begin(), log.end(), request_entry),
                             std::sregex_iterator());
  EXPECT_EQ(count, 2);  // the 429 attempt and its retry
  EXPECT_NE(log.find("429 Too Many Requests"), std::string::npos);
}

// The request is traced before it goes out; a call the transport fails
// (the connection ends with no answer) writes nothing more.
TEST_F(TraceTest, AFailedTransportCallLeavesOnlyItsRequest) {
  auto client = Connect({WithDebug(true)});
  ASSERT_NE(client, nullptr);
  emulator_->AddFault({"DELETE", "/api/v2/rules/rul_gone", 500, "", {}, 0, -1, true});
  ::testing::internal::CaptureStderr();
  const common::Status status = client->Rule.Delete("rul_gone");
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(IsNotFound(status));
  std::regex request_entry(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \nDELETE /api/v2/rules/rul_gone HTTP/1.1)");
  auto count = std::distance(std::sregex_iterator(log.begin(), log.end(), request_entry),
                             std::sregex_iterator());
  EXPECT_EQ(count, 1) << log;
  EXPECT_EQ(log.find("HTTP/1.1 "), std::string::npos) << "no answer was traced:\n" << log;
}

TEST_F(TraceTest, NothingWrittenWithDebugOff) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(client->Rule.List().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace management
