// Token endpoint and bearer checks, over HTTPS against an in-process emulator.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emulator.h"
#include "https_client.h"

namespace {

using ossel_emulator::Emulator;
using ossel_emulator::Options;
using test_support::AudienceForm;
using test_support::BasicHeader;
using test_support::HttpsClient;

// Returns null after recording a failure, because ASSERT cannot be used in a function that returns
// a value. Callers check the pointer with ASSERT_TRUE before using it.
std::unique_ptr<Emulator> StartEmulator(Options options) {
  auto started = Emulator::Start(std::move(options));
  EXPECT_TRUE(started.ok()) << started.status().message();
  return started.ok() ? std::move(*started) : nullptr;
}

constexpr const char* kFormType = "Content-Type: application/x-www-form-urlencoded";

TEST(EmulatorToken, ClientAuthenticationStylesAndTheirSwitches) {
  struct Case {
    bool accept_basic, accept_form, use_basic;
    long status;
  };
  // A request succeeds only if the style it uses is switched on; the other switch does not matter.
  // In the third row Basic is used while only the form style is accepted, hence 401, and the last
  // row is the reverse.
  const Case cases[] = {
      {true, true, true, 200},   {true, true, false, 200}, {false, true, true, 401},
      {false, true, false, 200}, {true, false, true, 200}, {true, false, false, 401},
  };
  for (const Case& c : cases) {
    Options options;
    // Characters that must survive the percent-encoding inside Basic credentials.
    options.client_id = "id with space";
    // The colon also separates id and secret in Basic credentials, and '&', '+' and '=' have a
    // meaning in a form body, so a missing encoding step on either path would change the secret.
    options.client_secret = "s3:cr&t+/=x";
    options.accept_basic_auth = c.accept_basic;
    options.accept_form_auth = c.accept_form;
    // Options is passed as a copy because the header below still reads the id and secret from it.
    // Each case gets its own emulator, so the request counter starts at zero.
    auto emulator = StartEmulator(options);
    ASSERT_TRUE(emulator);
    HttpsClient client(*emulator);
    // The form branch writes the encoding out by hand: the space in the id becomes '+', and the
    // secret's own '+' becomes %2B so that it is not read as a space.
    test_support::HttpAnswer answer =
        c.use_basic
            ? client.Send("POST", "/oauth/token", AudienceForm(*emulator),
                          {BasicHeader(options.client_id, options.client_secret), kFormType})
            : client.Send("POST", "/oauth/token",
                          AudienceForm(*emulator) +
                              "&client_id=id+with+space&client_secret=s3%3Acr%26t%2B%2F%3Dx",
                          {kFormType});
    SCOPED_TRACE(testing::Message() << "basic=" << c.accept_basic << " form=" << c.accept_form
                                    << " use_basic=" << c.use_basic);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    nlohmann::json json = answer.Json();
    // Calling value() on anything but an object throws, so the shape is checked first.
    ASSERT_TRUE(json.is_object()) << answer.body;
    if (c.status == 200) {
      EXPECT_FALSE(json.value("access_token", "").empty());
      EXPECT_EQ(json["token_type"], "Bearer");
      EXPECT_EQ(json["expires_in"], 86400);
      // The counter moves only when a token is issued: 1 here, 0 after a refusal.
      EXPECT_EQ(emulator->token_requests(), 1);
    } else {
      EXPECT_TRUE(json.contains("error"));
      EXPECT_EQ(emulator->token_requests(), 0);
    }
  }
}

TEST(EmulatorToken, RejectsBadRequestsWithJsonErrors) {
  auto emulator = StartEmulator(Options{});
  ASSERT_TRUE(emulator);
  HttpsClient client(*emulator);
  // Correct credentials, so the cases that use them fail for their body or type and not for the
  // login.
  const std::string good = BasicHeader(emulator->client_id(), emulator->client_secret());
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    long status;
    std::string error;
  };
  // The wrong grant case also has a wrong audience but answers 400 with unsupported_grant_type, so
  // the grant type takes precedence over the audience. A wrong audience alone is a 401.
  const Case cases[] = {
      {"wrong secret",
       AudienceForm(*emulator),
       {BasicHeader(emulator->client_id(), "nope"), kFormType},
       401,
       "access_denied"},
      {"no credentials", AudienceForm(*emulator), {kFormType}, 401, "access_denied"},
      {"wrong audience",
       "grant_type=client_credentials&audience=https%3A%2F%2Fother%2Fapi%2Fv2%2F",
       {good, kFormType},
       401,
       "access_denied"},
      {"wrong grant",
       "grant_type=password&audience=x",
       {good, kFormType},
       400,
       "unsupported_grant_type"},
      {"json body", "{}", {good, "Content-Type: application/json"}, 400, "invalid_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::HttpAnswer answer = client.Send("POST", "/oauth/token", c.body, c.headers);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.Json().value("error", ""), c.error) << answer.body;
  }
  test_support::HttpAnswer denied =
      client.Send("POST", "/oauth/token", AudienceForm(*emulator),
                  {BasicHeader(emulator->client_id(), "nope"), kFormType});
  // Compares the whole body, so no further member, such as a token, may appear beside the error.
  EXPECT_EQ(denied.Json(), nlohmann::json::parse(
                               R"({"error":"access_denied","error_description":"Unauthorized"})"));
  // Six requests were refused by now, and none of them counts.
  EXPECT_EQ(emulator->token_requests(), 0);
}

TEST(EmulatorToken, AnswersAsTextFormWhenAskedAndWithoutLifetimeWhenConfigured) {
  Options options;
  // Without a lifetime, expires_in is left out of the answer in both formats instead of being sent
  // as zero or null.
  options.expires_in = std::nullopt;
  auto emulator = StartEmulator(options);
  ASSERT_TRUE(emulator);
  HttpsClient client(*emulator);
  const std::string basic = BasicHeader(emulator->client_id(), emulator->client_secret());

  test_support::HttpAnswer json =
      client.Send("POST", "/oauth/token", AudienceForm(*emulator), {basic, kFormType});
  ASSERT_EQ(json.status, 200);
  EXPECT_FALSE(json.Json().contains("expires_in")) << json.body;

  test_support::HttpAnswer form = client.Send("POST", "/oauth/token", AudienceForm(*emulator),
                                              {basic, kFormType, "Accept: text/plain"});
  ASSERT_EQ(form.status, 200);
  // A prefix test, so parameters such as a charset may follow the type.
  EXPECT_EQ(form.headers["content-type"].rfind("text/plain", 0), 0u);
  EXPECT_EQ(form.body.rfind("access_token=", 0), 0u) << form.body;
  // The text form writes the type as "bearer", while the JSON answer has "Bearer".
  EXPECT_NE(form.body.find("&token_type=bearer"), std::string::npos);
  EXPECT_EQ(form.body.find("expires_in"), std::string::npos);
  EXPECT_EQ(emulator->token_requests(), 2);
}

TEST(EmulatorToken, BearerChecksOnApiPaths) {
  auto emulator = StartEmulator(Options{});
  ASSERT_TRUE(emulator);
  HttpsClient client(*emulator);
  const std::string json_type = "Content-Type: application/json";
  // Three ways to lack a valid token: no Authorization header at all, a token that was never
  // issued, and Basic credentials that are right for the token endpoint but do not open the API.
  for (const std::string& header :
       {std::string("X-None: 1"), std::string("Authorization: Bearer made-up"),
        BasicHeader(emulator->client_id(), emulator->client_secret())}) {
    SCOPED_TRACE(header);
    test_support::HttpAnswer answer = client.Send("GET", "/api/v2/rules", "", {header, json_type});
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.Json()["statusCode"], 401);
    EXPECT_EQ(answer.Json()["error"], "Unauthorized");
  }

  client.FetchToken();
  EXPECT_EQ(client.Api("GET", "rules").status, 200);
  // Expires the token already handed out, so the same client goes from 200 to 401 without waiting.
  emulator->ExpireTokens();
  test_support::HttpAnswer expired = client.Api("GET", "rules");
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.Json()["message"], "Expired token");
  client.FetchToken();  // a new token works again
  EXPECT_EQ(client.Api("GET", "rules").status, 200);
}

TEST(EmulatorToken, ShortLifetimeExpiresOnTheServer) {
  Options options;
  // A lifetime of one second: the first read has to arrive within it, and the sleep of 1100 ms
  // then goes just past it. A longer lifetime needs a longer sleep.
  options.expires_in = 1;
  auto emulator = StartEmulator(options);
  ASSERT_TRUE(emulator);
  HttpsClient client(*emulator);
  client.FetchToken();
  EXPECT_EQ(client.Api("GET", "rules").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(client.Api("GET", "rules").status, 401);
}

}  // namespace
