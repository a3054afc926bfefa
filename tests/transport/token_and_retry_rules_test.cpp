/*
 * Checks the rules for reading tokens, waiting on rate limits and masking secrets, with no network
 * involved. Answers are built by hand and the current time is passed in as a fixed value, so
 * expiries and waits can be compared exactly. Only the cancellation test runs on real time: it
 * sends through a Pipeline whose transport keeps answering 429, and a second thread ends the wait.
 * The masking tests look at MaskBody alone, and the dump tests then check that a whole request
 * printed by dumpRequest gives away no secret either.
 */
#include <gtest/gtest.h>

#include <thread>

#include "transport/dump.h"
#include "transport/policy.h"
#include "transport/rate_limit_policy.h"
#include "transport/token.h"
#include "transport/trace_masking.h"

namespace transport {
namespace {

Response Answer(int status, std::string content_type, std::string body) {
  Response response;
  response.status = status;
  response.headers.Set("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

TEST(TokenResponse, ReadsJsonAndFormAnswers) {
  // Time stands at 1000 s after the epoch, so a lifetime of 60 has to give an expiry of exactly
  // 1060 s.
  const Clock::TimePoint now{std::chrono::seconds(1000)};
  auto json =
      ParseTokenResponse(Answer(200, "application/json",
                                R"({"access_token":"a","token_type":"bearer","expires_in":60})"),
                         now);
  ASSERT_TRUE(json.ok()) << json.status().message();
  EXPECT_EQ(json->access_token, "a");
  EXPECT_EQ(json->expiry, now + std::chrono::seconds(60));

  // A text/plain answer is read as a form, whatever charset parameter follows the type. Values are
  // percent-decoded, so b%2Bc becomes b+c with a real plus and not a space.
  auto form = ParseTokenResponse(
      Answer(200, "text/plain; charset=utf-8", "access_token=b%2Bc&token_type=mac&expires_in=5"),
      now);
  ASSERT_TRUE(form.ok()) << form.status().message();
  EXPECT_EQ(form->access_token, "b+c");
  EXPECT_EQ(form->AuthorizationType(), "MAC");

  // A lifetime beyond the clock's range is as good as none, and must not wrap into the past.
  auto huge = ParseTokenResponse(
      Answer(200, "application/json", R"({"access_token":"h","expires_in":9223372036854775807})"),
      now);
  ASSERT_TRUE(huge.ok()) << huge.status().message();
  // Validity ten years on is checked rather than the expiry itself, which leaves open whether a
  // huge lifetime is capped or dropped.
  EXPECT_TRUE(huge->Valid(now + std::chrono::hours(24 * 365 * 10)));
  // The opposite end: a hugely negative lifetime must count as expired, neither wrapping into the
  // future nor passing for a token without expiry.
  auto long_expired = ParseTokenResponse(
      Answer(200, "application/json", R"({"access_token":"e","expires_in":-9223372036854775807})"),
      now);
  ASSERT_TRUE(long_expired.ok()) << long_expired.status().message();
  EXPECT_FALSE(long_expired->Valid(now));

  // Without expires_in the expiry stays empty, which means valid, not expired.
  auto forever =
      ParseTokenResponse(Answer(200, "application/json", R"({"access_token":"x"})"), now);
  ASSERT_TRUE(forever.ok());
  EXPECT_FALSE(forever->expiry.has_value());
  EXPECT_TRUE(forever->Valid(now + std::chrono::hours(24 * 365 * 10)));
}

TEST(TokenResponse, ErrorTexts) {
  const Clock::TimePoint now{};
  // The message joins the status, its reason phrase and the body as received, so whatever the
  // server puts into a refusal shows up in the error.
  auto rejected = ParseTokenResponse(Answer(401, "application/json", "{\"error\":\"nope\"}"), now);
  EXPECT_EQ(rejected.status().message(),
            "oauth2: cannot fetch token: 401 Unauthorized\nResponse: {\"error\":\"nope\"}");
  // Status 200 and well-formed JSON are not enough; without an access_token the answer is still an
  // error.
  auto missing =
      ParseTokenResponse(Answer(200, "application/json", "{\"token_type\":\"bearer\"}"), now);
  EXPECT_EQ(missing.status().message(), "oauth2: server response missing access_token");
  auto not_json = ParseTokenResponse(Answer(200, "application/json", "<html>"), now);
  EXPECT_FALSE(not_json.ok());
  // Searched for and not compared whole, so the parser may add details around the phrase.
  EXPECT_NE(not_json.status().message().find(
                "oauth2: cannot parse json: a word that is not a JSON value"),
            std::string::npos);
}

TEST(Token, ReplacedTenSecondsBeforeExpiryAndTypeNormalised) {
  // Expiry is at 100 s. With the margin of ten, 90 is the last valid second, as 90 + 10 just
  // reaches 100, while 91 + 10 passes it.
  Token token{"t", "", "", Clock::TimePoint{std::chrono::seconds(100)}};
  EXPECT_TRUE(token.Valid(Clock::TimePoint{std::chrono::seconds(90)}));
  EXPECT_FALSE(token.Valid(Clock::TimePoint{std::chrono::seconds(91)}));
  // Known types match in any case and come out in their usual spelling, an empty type means
  // Bearer, and DPoP comes out as it was given.
  for (auto [type, expected] : {std::pair{"", "Bearer"},
                                {"BEARER", "Bearer"},
                                {"Mac", "MAC"},
                                {"basic", "Basic"},
                                {"DPoP", "DPoP"}}) {
    token.token_type = type;
    EXPECT_EQ(token.AuthorizationType(), expected) << type;
  }
}

TEST(RateLimitDelay, FromResetHeader) {
  struct Case {
    std::optional<std::string> header;
    long long seconds;
  };
  // The header is a point in time and the result a wait counted from now, here 1000: 1002 gives 2,
  // and 990 gives -10, so a reset already past stays negative. A header that is absent, empty or
  // not a number to its end, such as 12x, falls back to 5 s.
  const Case cases[] = {{"1002", 2}, {"990", -10}, {std::nullopt, 5},
                        {"soon", 5}, {"12x", 5},   {"", 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(RateLimitDelay(c.header, 1000).count(), c.seconds) << c.header.value_or("<none>");
  }
  // Resets at the ends of the integer range must not overflow the time arithmetic.
  const auto far = RateLimitDelay("9223372036854775807", -1000);
  EXPECT_GT(far, std::chrono::hours(1));
  // The true difference exceeds 64 bits, so the wait has to be capped. The bound keeps a hundred
  // years of the clock's range free, enough to add the wait to a present-day time without
  // overflow.
  EXPECT_LT(far.count(), std::chrono::duration_cast<std::chrono::seconds>(
                             Clock::Duration::max() - std::chrono::hours(24 * 365 * 100))
                             .count());
  EXPECT_LE(RateLimitDelay("-9223372036854775808", 1000).count(), 0);
}

TEST(PastResetBackoff, GrowsFromAHundredMillisecondsToTheCap) {
  using std::chrono::milliseconds;
  // Each step doubles the last: step 5 gives 3200 ms, step 6 would give 6400 and is held to 5000.
  const milliseconds expected[] = {milliseconds(100),  milliseconds(200),  milliseconds(400),
                                   milliseconds(800),  milliseconds(1600), milliseconds(3200),
                                   milliseconds(5000), milliseconds(5000)};
  for (int step = 0; step < 8; ++step) {
    EXPECT_EQ(PastResetBackoff(step, 1.0), expected[step]) << step;
  }
  // The jitter is a factor, so 100 ms times 0.8 is 80 ms.
  EXPECT_EQ(PastResetBackoff(0, 0.8), milliseconds(80));
  EXPECT_EQ(PastResetBackoff(0, 7.0), milliseconds(120));  // jitter is held to its range
  // The cap applies after the jitter, so a factor of 1.2 cannot lift the wait above 5000 ms.
  EXPECT_EQ(PastResetBackoff(6, 1.2), milliseconds(5000));
  // Doubling 1000 times would overflow any integer, so a large step has to end at the cap.
  EXPECT_EQ(PastResetBackoff(1000, 1.0), milliseconds(5000));
  // The values are random, so just their bounds can be checked.
  for (int i = 0; i < 100; ++i) {
    const double jitter = UniformJitter();
    EXPECT_GE(jitter, 0.8);
    EXPECT_LE(jitter, 1.2);
  }
}

// A tenant that always answers 429 with its reset an hour away.
class AlwaysRateLimited final : public Transport {
 public:
  common::StatusOr<Response> Do(const Request&, const Context&) override {
    Response response = Answer(429, "application/json", "{}");
    // Taken from the system clock because the test's Context is given no clock of its own.
    const auto reset = std::chrono::system_clock::now() + std::chrono::hours(1);
    response.headers.Set(
        "X-RateLimit-Reset",
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(reset.time_since_epoch()).count()));
    return response;
  }
};

TEST(RateLimitPolicy, ACancellationEndsTheWait) {
  Pipeline pipeline({std::make_shared<RateLimitPolicy>()}, std::make_shared<AlwaysRateLimited>());
  auto cancellation = std::make_shared<Cancellation>();
  // The deadline is far enough that only the cancellation can end the wait.
  const Context context =
      Context().WithCancellation(cancellation).WithTimeout(std::chrono::seconds(60));
  std::thread canceller([&] {
    // The pause gives Send time to receive the 429 and start waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancellation->Cancel();
  });
  Request request;
  request.method = "GET";
  request.url = "https://tenant.example/api/v2/rules";
  auto response = pipeline.Send(request, context);
  canceller.join();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.status().kind(), common::ErrorKind::kCancelled);
  // The text is the one the curl transport gives for a cancelled context, so a caller sees no
  // difference between the layers.
  EXPECT_EQ(response.status().message(), kCancelledText);
}

TEST(Masking, HidesSecretsAtAnyDepth) {
  // In JSON the mask replaces a value as a quoted string; in form bodies it stands bare.
  const std::string mask = std::string("\"") + kMaskText + "\"";
  struct Case {
    std::string body, path, expected;
  };
  // The path takes part in the decision: "value" is hidden under rules-configs but shown under
  // rules, and a form is masked at a token path but left alone elsewhere. A secret key loses its
  // whole value, so the object under auth_token becomes one string. Under configuration the member
  // names stay and their values go, numbers included.
  const Case cases[] = {
      {R"({"name":"a","client_secret":"s"})", "/api/v2/clients",
       R"({"name":"a","client_secret":)" + mask + "}"},
      {R"({"o":[{"password":"p","auth_token":{"x":1}}]})", "/api/v2/x",
       R"({"o":[{"password":)" + mask + R"(,"auth_token":)" + mask + "}]}"},
      {R"({"options":{"configuration":{"a":"1","b":2}}})", "/api/v2/connections",
       R"({"options":{"configuration":{"a":)" + mask + R"(,"b":)" + mask + "}}}"},
      {R"({"value":"v"})", "/api/v2/rules-configs/k", R"({"value":)" + mask + "}"},
      {R"({"value":"v"})", "/api/v2/rules", R"({"value":"v"})"},
      {"not json password", "/api/v2/x", "not json password"},
      {"a=1&access_token=t", "/api/v2/x", "a=1&access_token=t"},
      // Token exchanges: the secret in the form, the tokens in either answer form.
      {"audience=x&client_id=i&client_secret=s&grant_type=client_credentials", "/oauth/token",
       "audience=x&client_id=i&client_secret=[REDACTED]&grant_type=client_credentials"},
      {R"({"access_token":"t","refresh_token":"r","token_type":"Bearer"})", "/p/oauth/token",
       R"({"access_token":)" + mask + R"(,"refresh_token":)" + mask + R"(,"token_type":"Bearer"})"},
      {"access_token=t&token_type=bearer&expires_in=60", "/oauth/token",
       "access_token=[REDACTED]&token_type=bearer&expires_in=60"},
      // A stray byte that is not UTF-8 does not let the secret through.
      {"{\"name\":\"a\xff\",\"password\":\"p\"}", "/api/v2/users",
       "{\"name\":\"a\xEF\xBF\xBD\",\"password\":" + mask + "}"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskBody(c.body, c.path), c.expected) << c.body;
}

TEST(Masking, ADocumentTooDeepToWalkIsShownOnlyBySize) {
  // Deep enough to overflow the stack of a recursive walk.
  const std::size_t depth = 200000;
  std::string deep = std::string(depth, '[') + R"({"password":"p"})" + std::string(depth, ']');
  const std::string shown = MaskBody(deep, "/api/v2/users");
  EXPECT_EQ(shown.find("\"p\""), std::string::npos);
  // The size is that of the whole body: 400000 brackets and 16 bytes of object give 400016.
  EXPECT_NE(shown.find(std::to_string(deep.size()) + " bytes"), std::string::npos) << shown;
  // At the limit the document is still masked as usual.
  std::string at_limit = std::string(255, '[') + R"({"password":"p"})" + std::string(255, ']');
  // 255 arrays and the object inside them make 256 levels.
  EXPECT_EQ(MaskBody(at_limit, "/api/v2/users"), std::string(255, '[') + R"({"password":")" +
                                                     kMaskText + R"("})" + std::string(255, ']'));
}

TEST(Dump, RequestNeverShowsAuthorization) {
  Request request;
  request.method = "POST";
  request.url = "https://h:1/api/v2/users?x=1";
  request.headers.Set("Authorization", "Bearer secret-token");
  request.headers.Set("User-Agent", "ua");
  request.body = R"({"password":"pw"})";
  std::string dump = dumpRequest(request);
  // With position 0, rfind returns 0 only if the dump begins with this text. The Host line comes
  // from the URL, port included, as no such header was set.
  EXPECT_EQ(dump.rfind("POST /api/v2/users?x=1 HTTP/1.1\r\nHost: h:1\r\nUser-Agent: ua\r\n", 0), 0u)
      << dump;
  EXPECT_EQ(dump.find("secret-token"), std::string::npos);
  // The letters pw occur nowhere else in the request, not even in the word password, so a match
  // could only be the secret.
  EXPECT_EQ(dump.find("pw"), std::string::npos);
}

TEST(Dump, FormShowsItsPartsButNoSecretOrRawFile) {
  Request request;
  request.method = "POST";
  request.url = "https://h/api/v2/jobs/users-imports";
  request.headers.Set("Content-Type", "multipart/form-data");
  // The four parts cover a plain field, a field secret by its name, a JSON file with a secret
  // inside and a binary file.
  request.multipart = MultipartForm{{
      {"connection_id", "con_1", "", ""},
      {"client_secret", "field-secret", "", ""},
      {"users", R"([{"email":"a@b","password":"pw-secret"}])", "users.json", "application/json"},
      {"avatar", "\x89PNG raw-bytes", "a.png", "image/png"},
  }};
  std::string dump = dumpRequest(request);
  const std::string mask = kMaskText;
  EXPECT_NE(dump.find("Content-Type: multipart/form-data\r\n\r\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("Content-Length"), std::string::npos);
  EXPECT_NE(dump.find("name=\"connection_id\"\r\n\r\ncon_1\r\n"), std::string::npos);
  EXPECT_NE(dump.find("name=\"client_secret\"\r\n\r\n" + mask), std::string::npos);
  // A JSON file is masked inside: the email stays readable and only the password goes.
  EXPECT_NE(dump.find("name=\"users\"; filename=\"users.json\"\r\nContent-Type: "
                      "application/json\r\n\r\n[{\"email\":\"a@b\",\"password\":\"" +
                      mask + "\"}]"),
            std::string::npos)
      << dump;
  // The byte 0x89, PNG, a space and the nine letters of raw-bytes make 14.
  EXPECT_NE(dump.find("(14 bytes not shown)"), std::string::npos) << dump;
  for (const char* hidden : {"field-secret", "pw-secret", "raw-bytes"}) {
    EXPECT_EQ(dump.find(hidden), std::string::npos) << hidden;
  }
}

}  // namespace
}  // namespace transport
