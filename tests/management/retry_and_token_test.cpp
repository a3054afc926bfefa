/*
 * Checks how the management client behaves when the tenant pushes back: how long it waits after a
 * 429 and when it gives up, when it fetches or replaces its access token, and what it writes to
 * stderr in debug mode. Tests plant answers with AddFault, call a manager, then compare the waits
 * recorded by the fake clock with the requests in the emulator's journal. Connecting fetches a
 * token itself, so token counts start at one and faults on the token endpoint must be planted
 * before it. Journal and clock records add up over calls, so a test with several cases clears or
 * replaces them in between.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "emulator_fixture.h"
#include "management/rule.h"
#include "management/rule_config.h"

namespace management {
namespace {

using std::chrono::seconds;
using test_support::EmulatorTest;

// The shared client sleeps on the clock that SetUp gave it; a test that replaces clock_ has to
// connect a client of its own.
class RetryTest : public EmulatorTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first because Connect needs the emulator. A fatal failure in SetUp
    // makes gtest skip the test body, so the tests can use client_ unchecked.
    EmulatorTest::SetUp();
    client_ = Connect();
    ASSERT_NE(client_, nullptr);
  }
  // The empty method matches both the creates and the lists sent here, and the star also covers
  // paths below the rules. A count of -1 never runs out.
  void Fail429(std::map<std::string, std::string> headers, int times) {
    emulator_->AddFault({"", "/api/v2/rules*", 429, "", std::move(headers), 0, times, false});
  }
  std::shared_ptr<Management> client_;
};

TEST_F(RetryTest, WaitsUntilTheResetAndResendsTheSameBody) {
  // The header is an absolute time in Unix seconds, taken from the fake clock: now plus 2 has to
  // give one wait of exactly 2 seconds.
  Fail429({{"X-RateLimit-Reset", std::to_string(clock_->UnixSeconds() + 2)}}, 1);
  Rule rule;
  rule.Name = "r";
  rule.Script = "s";
  ASSERT_TRUE(RuleManager(*client_).Create(rule).ok());
  EXPECT_EQ(clock_->sleeps(), (std::vector<transport::Clock::Duration>{seconds(2)}));
  auto journal = JournalFor("/api/v2/rules");
  ASSERT_EQ(journal.size(), 2u);
  // The retry has to send the body from its start again; one already used up by the first attempt
  // would arrive empty. The closing newline is part of the body.
  EXPECT_EQ(journal[0].body, journal[1].body);
  EXPECT_EQ(journal[1].body, "{\"name\":\"r\",\"script\":\"s\"}\n");
}

TEST_F(RetryTest, DelayRules) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::vector<transport::Clock::Duration> sleeps;
  };
  // With no reset header, or one that is not a number, there is no time to wait for, and the
  // client falls back to a flat 5 seconds.
  const Case cases[] = {
      {{}, {seconds(5)}},
      {{{"X-RateLimit-Reset", "later"}}, {seconds(5)}},
  };
  for (const auto& c : cases) {
    // A new clock and a client on it for each case, so that the sleeps compared below hold this
    // case's single wait.
    clock_ = std::make_shared<test_support::FakeClock>();
    auto client = Connect();
    Fail429(c.headers, 1);
    EXPECT_TRUE(RuleManager(*client).List().ok());
    EXPECT_EQ(clock_->sleeps(), c.sleeps);
  }
}

TEST_F(RetryTest, ResetInThePastBacksOffGrowingUntilTheDeadline) {
  // A reset time of 1 lies far in the past and gives no wait to use, so the client backs off by
  // itself, starting near 100ms.
  Fail429({{"X-RateLimit-Reset", "1"}}, -1);
  auto listed = RuleManager(*client_).List();
  ASSERT_FALSE(listed.ok());
  // Jitter makes the number of attempts vary from run to run, so the expected message takes it
  // from the journal.
  const std::size_t answers = JournalFor("/api/v2/rules").size();
  EXPECT_EQ(listed.status().message(),
            "context deadline exceeded (after 60s): the tenant answered 429 Too Many Requests "
            "for the whole time (" +
                std::to_string(answers) + " answers); the last held X-RateLimit-Reset: 1");
  auto sleeps = clock_->sleeps();
  ASSERT_GT(sleeps.size(), 10u);
  // The first wait is 100ms give or take a fifth.
  EXPECT_GE(sleeps[0], std::chrono::milliseconds(80));
  EXPECT_LE(sleeps[0], std::chrono::milliseconds(120));
  transport::Clock::Duration waited{};
  for (std::size_t i = 0; i < sleeps.size(); ++i) {
    waited += sleeps[i];
    EXPECT_LE(sleeps[i], seconds(5)) << i;
    // Doubling outgrows the jitter until the cap; the last wait is cut at the deadline.
    if (i > 0 && i + 1 < sleeps.size() && sleeps[i - 1] < seconds(2)) {
      // With jitter of a fifth, a wait can be at most 1.2 times its base and the next at least 1.6
      // times that same base: after 120ms comes 160ms or more.
      EXPECT_GT(sleeps[i], sleeps[i - 1]) << i;
    }
  }
  // The sum is exact in spite of the jitter, because the final wait takes only what is left of the
  // 60 seconds.
  EXPECT_EQ(waited, seconds(60));
  // Not a hot loop: about 7 short waits, then one every 4 to 5 seconds.
  EXPECT_LE(JournalFor("/api/v2/rules").size(), 25u);
}

// The error says the tenant refused for the whole time, with the
// rate-limit headers of its last answer, not only that time ran out.
TEST_F(RetryTest, EndlessRateLimitEndsAtTheDeadline) {
  struct Case {
    std::map<std::string, std::string> headers;
    std::string held;
  };
  // The message names the rate-limit headers alone; X-Request-Id is planted to show that others
  // are left out. Both cases wait 5 seconds a time, so requests go out at 0, 5 and so on up to 55
  // seconds: 12 answers, and the twelfth wait reaches the deadline.
  const Case cases[] = {
      {{}, "no X-RateLimit-* or Retry-After header"},
      {{{"X-RateLimit-Limit", "10"},
        {"X-RateLimit-Remaining", "0"},
        {"Retry-After", "5"},
        {"X-Request-Id", "not named"}},
       "Retry-After: 5, X-RateLimit-Limit: 10, X-RateLimit-Remaining: 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    clock_ = std::make_shared<test_support::FakeClock>();
    auto client = Connect();
    emulator_->ClearJournal();
    // The previous case's 429 never runs out, so it has to be removed before this case plants its
    // own.
    emulator_->ClearFaults();
    Fail429(c.headers, -1);
    auto listed = RuleManager(*client).List();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.status().message(),
              "context deadline exceeded (after 60s): the tenant answered 429 Too Many Requests "
              "for the whole time (12 answers); the last held " +
                  c.held);
    // The kind lets a caller tell a timeout from an answer of the tenant without reading the text.
    EXPECT_EQ(listed.status().kind(), common::ErrorKind::kDeadlineExceeded);
    transport::Clock::Duration waited{};
    for (auto sleep : clock_->sleeps()) waited += sleep;
    EXPECT_EQ(waited, seconds(60));
    EXPECT_EQ(JournalFor("/api/v2/rules").size(), 12u);
  }
}

TEST_F(RetryTest, OtherStatusesAreNotRetried) {
  for (int status : {500, 503}) {
    emulator_->ClearJournal();
    // Planted for one answer and used up by the one request, so the 500 is gone when the 503 is
    // planted.
    emulator_->AddFault({"GET", "/api/v2/rules", status, "", {}, 0, 1, false});
    auto listed = RuleManager(*client_).List();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.status().api_status(), status);
    EXPECT_EQ(JournalFor("/api/v2/rules").size(), 1u);
  }
  // Checked after both statuses: neither led to a wait.
  EXPECT_TRUE(clock_->sleeps().empty());
}

// There is no shared client here, because several tests must restart the emulator or plant a fault
// before New fetches its first token.
class TokenTest : public EmulatorTest {};

TEST_F(TokenTest, RefusedCachedTokenIsReplacedOnceAndTheRequestSentOnceMore) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(RuleManager(*client).List().ok());  // on the token New cached
  // Later counts are relative to this one, which already includes the fetch made while connecting.
  const int tokens = emulator_->token_requests();

  emulator_->ExpireTokens();  // revoked early, long before its expiry
  emulator_->ClearJournal();
  // The caller sees only success: the 401 leads to a new token and a second send, hence one more
  // token and two journal entries.
  ASSERT_TRUE(RuleManager(*client).List().ok());
  EXPECT_EQ(emulator_->token_requests(), tokens + 1);
  EXPECT_EQ(JournalFor("/api/v2/rules").size(), 2u);
  ASSERT_TRUE(RuleManager(*client).List().ok());  // the new token is cached in turn
  EXPECT_EQ(emulator_->token_requests(), tokens + 1);

  // A second refusal is the answer; no further token or attempt.
  emulator_->ClearJournal();
  // This 401 comes whatever the token, so the cached one is replaced once, the request goes out a
  // second time, and that refusal is returned.
  emulator_->AddFault({"GET", "/api/v2/rules", 401, "", {}, 0, -1, false});
  auto refused = RuleManager(*client).List();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().api_status(), 401);
  EXPECT_EQ(emulator_->token_requests(), tokens + 2);
  EXPECT_EQ(JournalFor("/api/v2/rules").size(), 2u);
}

TEST_F(TokenTest, RefusalOfAJustFetchedTokenIsNotRetried) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  clock_->Advance(seconds(86400));  // New's token has run out: the call fetches its own
  emulator_->AddFault({"GET", "/api/v2/rules", 401, "", {}, 0, -1, false});
  auto refused = RuleManager(*client).List();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().api_status(), 401);
  EXPECT_EQ(emulator_->token_requests(), 2);  // New's check and this call's token
  // Only a cached token is worth replacing after a 401; this one was fetched for the call itself,
  // so the first refusal is final.
  EXPECT_EQ(JournalFor("/api/v2/rules").size(), 1u);
}

TEST_F(TokenTest, ReusedUntilTenSecondsBeforeExpiry) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(emulator_->token_requests(), 1);  // the check inside New
  ASSERT_TRUE(RuleManager(*client).List().ok());
  ASSERT_TRUE(RuleManager(*client).List().ok());
  EXPECT_EQ(emulator_->token_requests(), 1);  // the check's token is kept
  // A lifetime of 86400 seconds less the margin of ten leaves 86390. This step stops one second
  // short of it, and the 2 seconds added below go one past it.
  clock_->Advance(seconds(86389));
  ASSERT_TRUE(RuleManager(*client).List().ok());
  EXPECT_EQ(emulator_->token_requests(), 1);
  clock_->Advance(seconds(2));
  ASSERT_TRUE(RuleManager(*client).List().ok());
  EXPECT_EQ(emulator_->token_requests(), 2);
}

TEST_F(TokenTest, WithoutLifetimeReusedForEver) {
  ossel_emulator::Options options;
  // The token answer then carries no lifetime, and the client must take that as no expiry, not as
  // one already reached.
  options.expires_in = std::nullopt;
  // The emulator is restarted before Connect, so that the client is made against the one with
  // these options.
  StartEmulator(options);
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(RuleManager(*client).List().ok());
  clock_->Advance(std::chrono::hours(24 * 365 * 5));
  ASSERT_TRUE(RuleManager(*client).List().ok());
  EXPECT_EQ(emulator_->token_requests(), 1);  // the check's token is kept
}

TEST_F(TokenTest, BasicRejectedThenFormAcceptedAndRemembered) {
  ossel_emulator::Options options;
  options.accept_basic_auth = false;
  StartEmulator(options);
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  clock_->Advance(seconds(86400));  // the token New kept has run out
  ASSERT_TRUE(RuleManager(*client).List().ok());
  auto tokens = JournalFor("/oauth/token");
  // Connecting makes two requests, Basic refused and then the form; the fetch after expiry makes
  // the third.
  ASSERT_EQ(tokens.size(), 3u);
  // The form style puts the ID and secret in the body, while Basic sends them in a header, so the
  // body tells the two apart.
  auto in_form = [](const ossel_emulator::JournalEntry& entry) {
    return entry.body.find("client_id=") != std::string::npos &&
           entry.body.find("client_secret=") != std::string::npos;
  };
  EXPECT_FALSE(in_form(tokens[0]));
  EXPECT_TRUE(in_form(tokens[1]));
  EXPECT_TRUE(in_form(tokens[2]));  // no Basic attempt once the style is known
  EXPECT_NE(tokens[1].body.find("grant_type=client_credentials"), std::string::npos);
  // The audience is a URL, and its "://" must arrive percent-encoded in the form.
  EXPECT_NE(tokens[1].body.find("audience=https%3A%2F%2F"), std::string::npos);
}

TEST_F(TokenTest, FormAnswerAsTextPlainIsAccepted) {
  // The token fields come as key=value pairs and not as JSON, under a content type that does not
  // say so.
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
  clock_->Advance(seconds(86400));  // the token New kept has run out
  // The delay keeps the token fetch open long enough for the other threads to arrive and need the
  // same token.
  emulator_->SetLatencyMs(20);
  std::vector<std::thread> threads;
  // Atomic because eight threads may count at once; it is read only after all of them are joined.
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        if (!RuleManager(*client).List().ok()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // One fetch while connecting and one for all 24 lists: the threads wait for the fetch under way
  // and do not start their own.
  EXPECT_EQ(emulator_->token_requests(), 2);
}

TEST_F(TokenTest, TheTimeLimitCoversTheWholeTokenRequest) {
  // Both client-authentication styles share one limit: the second is not
  // tried with a fresh one after the first ran out.
  emulator_->AddFault({"POST", "/oauth/token", 0, "", {}, 1500, -1, false});
  auto made = New(emulator_->domain(), emulator_->client_id(), emulator_->client_secret(),
                  {WithTokenTimeout(std::chrono::milliseconds(300))});
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.status().message(), "Post \"" + emulator_->base_url() +
                                         "/oauth/token\": context deadline exceeded (after 300ms)");
  EXPECT_EQ(JournalFor("/oauth/token").size(), 1u);
}

TEST_F(TokenTest, RefusedCredentialsSayWhatToCheck) {
  auto made = New(emulator_->domain(), emulator_->client_id(), "not-the-secret");
  ASSERT_FALSE(made.ok());
  const std::string& text = made.status().message();
  // rfind from position 0 that returns 0 means that the text starts with this prefix.
  EXPECT_EQ(text.rfind("oauth2: cannot fetch token: 401 Unauthorized\nResponse: ", 0), 0u) << text;
  EXPECT_NE(text.find("check the client ID and the client secret"), std::string::npos) << text;
}

// The trace goes to stderr, so where a test starts its capture decides what it sees: before
// Connect the log includes New's token requests, after it they are left out.
class TraceTest : public EmulatorTest {};

TEST_F(TraceTest, TokenRequestsAreTracedWithTheirCredentialsMasked) {
  ossel_emulator::Options options;
  options.accept_basic_auth = false;  // the secret travels in the form
  StartEmulator(options);
  ::testing::internal::CaptureStderr();
  auto client = Connect({WithDebug(true)});
  ASSERT_NE(client, nullptr);
  clock_->Advance(seconds(86400));  // New's token has run out: the chain fetches its own
  ASSERT_TRUE(RuleManager(*client).List().ok());
  std::string log = ::testing::internal::GetCapturedStderr();

  std::regex token_request(R"(\nPOST /oauth/token HTTP/1.1\r\n)");
  auto requests = std::distance(std::sregex_iterator(log.begin(), log.end(), token_request),
                                std::sregex_iterator());
  EXPECT_EQ(requests, 3);  // New: Basic refused, then the form; the chain's own fetch
  // Only the values are masked; the field names stay, so the log still shows how the client
  // authenticated.
  EXPECT_NE(log.find("client_secret=[REDACTED]"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("access_token":"[REDACTED]")"), std::string::npos) << log;
  EXPECT_EQ(log.find(emulator_->client_secret()), std::string::npos) << log;
  EXPECT_EQ(log.find("Authorization:"), std::string::npos) << log;
  // No token the tenant issued shows: each is 40 alphanumerics.
  EXPECT_FALSE(std::regex_search(log, std::regex("[A-Za-z0-9]{40}"))) << log;
}

TEST_F(TraceTest, DebugTracesEveryAttemptWithSecretsMasked) {
  auto client = Connect({WithDebug(true)});
  ASSERT_NE(client, nullptr);
  // The past reset time makes the retry come after a short backoff, and the fault is used up by
  // then.
  emulator_->AddFault(
      {"PUT", "/api/v2/rules-configs/k", 429, "", {{"X-RateLimit-Reset", "1"}}, 0, 1, false});
  ::testing::internal::CaptureStderr();
  RuleConfig config;
  config.Value = "very-secret-value";
  ASSERT_TRUE(RuleConfigManager(*client).Upsert("k", config).ok());
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(log.find("very-secret-value"), std::string::npos) << log;
  EXPECT_EQ(log.find(emulator_->client_secret()), std::string::npos);
  EXPECT_EQ(log.find("Authorization"), std::string::npos);
  EXPECT_NE(log.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(log.find(std::string("User-Agent: ") + kProductToken), std::string::npos);
  // Each entry opens with a timestamp line followed by the request line, so counting matches
  // counts attempts.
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
  // The last field ends the connection without sending the answer. The fault never runs out, so a
  // repeated DELETE would be cut off as well.
  emulator_->AddFault({"DELETE", "/api/v2/rules/rul_gone", 500, "", {}, 0, -1, true});
  ::testing::internal::CaptureStderr();
  const common::Status status = RuleManager(*client).Delete("rul_gone");
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_FALSE(status.ok());
  // A lost answer must not look like "not found", which a delete takes as done.
  EXPECT_FALSE(IsNotFound(status));
  std::regex request_entry(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \nDELETE /api/v2/rules/rul_gone HTTP/1.1)");
  auto count = std::distance(std::sregex_iterator(log.begin(), log.end(), request_entry),
                             std::sregex_iterator());
  EXPECT_EQ(count, 1) << log;
  // Token exchanges are traced too; only their answers may appear.
  const std::regex answer(R"(\nHTTP/1.1 \d{3} )");
  const std::regex token_request(R"(\nPOST /oauth/token HTTP/1.1)");
  auto occurrences = [&](const std::regex& re) {
    return std::distance(std::sregex_iterator(log.begin(), log.end(), re), std::sregex_iterator());
  };
  // Comparing the two counts works whether or not this call had to fetch a token: an extra answer
  // could only belong to the DELETE.
  EXPECT_EQ(occurrences(answer), occurrences(token_request))
      << "no answer of the failed call was traced:\n"
      << log;
}

TEST_F(TraceTest, NothingWrittenWithDebugOff) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ::testing::internal::CaptureStderr();
  // A successful call that would be traced in debug mode, so the empty capture shows that tracing
  // has to be asked for.
  ASSERT_TRUE(RuleManager(*client).List().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace management
