// Journal, fault injection, latency and the /__emulator/ control paths.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emulator_fixture.h"
#include "fault_injector.h"

namespace {

using nlohmann::json;
using ossel_emulator::FaultRule;
using test_support::BasicHeader;
using test_support::HttpAnswer;
using test_support::HttpsClient;

// Checks the means a test has to steer the emulator: reading the journal, injecting faults, adding
// latency, choosing how action builds end, expiring tokens and resetting. Some are used through
// emulator_ in this process, others through the /__emulator/ paths with client credentials in a
// Basic header. A fault applies to requests that match its method and path and can run out after a
// number of uses, so the order of requests after adding one matters. The fixture fetches a token
// before each test, and that request counts in the journal and the token statistics.
class EmulatorControls : public test_support::EmulatorTest {
 protected:
  void SetUp() override {
    // Returns from this method when the base set-up failed; a plain call would go on and use a
    // client_ that might not have been made.
    ASSERT_NO_FATAL_FAILURE(EmulatorTest::SetUp());
    client_->FetchToken();
  }
};

TEST_F(EmulatorControls, JournalKeepsRequestsAsSentWithoutAuthorization) {
  // Drops the token request made in SetUp, so the journal holds just the two calls below.
  emulator_->ClearJournal();
  client_->Api("PUT", "rules-configs/a%20b?x=1", R"({"value":"v"})");
  client_->Api("GET", "rules?per_page=2&include_totals=true");
  std::vector<ossel_emulator::JournalEntry> journal = emulator_->Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].method, "PUT");
  EXPECT_EQ(journal[0].path, "/api/v2/rules-configs/a%20b");  // still encoded
  EXPECT_EQ(journal[0].query, "x=1");
  EXPECT_EQ(journal[0].body, R"({"value":"v"})");
  EXPECT_EQ(journal[0].headers.at("Content-Type"), "application/json");
  EXPECT_EQ(journal[1].query, "per_page=2&include_totals=true");
  for (const auto& entry : journal) {
    EXPECT_EQ(entry.headers.count("Authorization"), 0u);
    // Looks for the token in each header's value, not only under Authorization, so a copy under
    // another name would be found too.
    for (const auto& [name, value] : entry.headers) {
      EXPECT_EQ(value.find(client_->token), std::string::npos) << name;
    }
  }
  emulator_->ClearJournal();
  EXPECT_TRUE(emulator_->Journal().empty());
}

TEST_F(EmulatorControls, StatusFaultWithHeadersAppliesTheGivenNumberOfTimes) {
  FaultRule rule;
  rule.method = "GET";
  // The * at the end matches any rest, including none: both /api/v2/rules/rul_x and /api/v2/rules
  // are hit below.
  rule.path = "/api/v2/rules*";
  rule.status = 429;
  rule.headers["X-RateLimit-Reset"] = "12345";
  rule.times = 2;
  emulator_->AddFault(rule);

  // A POST does not match the rule, so it neither gets the 429 nor uses up one of the two times.
  EXPECT_EQ(client_->Api("POST", "rules", R"({"name":"abc","script":"s"})").status, 201);
  HttpAnswer first = client_->Api("GET", "rules/rul_x");
  EXPECT_EQ(first.status, 429);
  EXPECT_EQ(first.headers["x-ratelimit-reset"], "12345");
  EXPECT_EQ(first.Json()["statusCode"], 429);  // a default JSON body
  EXPECT_EQ(client_->Api("GET", "rules").status, 429);
  EXPECT_EQ(client_->Api("GET", "rules").status, 200);  // used up

  // Starts from a new rule so that the method, the header and the count of the first do not carry
  // over.
  rule = FaultRule{};
  rule.path = "/api/v2/rules";
  rule.status = 503;
  rule.body = R"({"statusCode":503,"error":"Service Unavailable","message":"down"})";
  // With -1 the rule does not run out; it stays until ClearFaults().
  rule.times = -1;
  emulator_->AddFault(rule);
  for (int i = 0; i < 3; ++i) {
    HttpAnswer answer = client_->Api("GET", "rules");
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.Json()["message"], "down");
  }
  EXPECT_EQ(client_->Api("GET", "rules/rul_x").status, 404);  // exact path only
  emulator_->ClearFaults();
  EXPECT_EQ(client_->Api("GET", "rules").status, 200);
}

TEST_F(EmulatorControls, DelayFaultAndLatencyHoldTheAnswerBack) {
  FaultRule delay;
  delay.path = "/api/v2/rules";
  delay.status = 0;  // delay only, then normal handling
  delay.delay_ms = 300;
  emulator_->AddFault(delay);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client_->Api("GET", "rules").status, 200);
  // Only a lower bound is checked, because a busy machine can make the answer later but not
  // earlier. steady_clock is used since it is not moved by changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

  emulator_->SetLatencyMs(200);
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(client_->Api("GET", "rules").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST_F(EmulatorControls, DroppedConnectionGetsNoAnswerAndTheServerCarriesOn) {
  struct Case {
    const char* name;
    bool before_acting;
    // How far the token count rises although the client gets no answer: 0 when the connection is
    // dropped before the request is handled, 1 when it is dropped afterwards. The client cannot
    // tell the two apart.
    int tokens_issued;
  };
  for (const Case& c : {Case{"drop_connection", true, 0}, Case{"drop_after_acting", false, 1}}) {
    FaultRule drop;
    drop.path = "/oauth/token";
    drop.drop_connection = c.before_acting;
    drop.drop_after_acting = !c.before_acting;
    emulator_->AddFault(drop);
    // The count runs on from SetUp and the earlier round, so each round compares with its own
    // starting value.
    const int tokens = emulator_->token_requests();
    // A fresh connection: on a reused one curl would quietly retry the request.
    HttpsClient fresh(*emulator_);
    HttpAnswer dropped =
        fresh.Send("POST", "/oauth/token", test_support::AudienceForm(*emulator_),
                   {BasicHeader(emulator_->client_id(), emulator_->client_secret()),
                    "Content-Type: application/x-www-form-urlencoded"});
    EXPECT_NE(dropped.curl_code, CURLE_OK) << c.name;
    EXPECT_EQ(dropped.status, 0) << c.name;
    EXPECT_EQ(emulator_->token_requests(), tokens + c.tokens_issued) << c.name;
    EXPECT_EQ(client_->Api("GET", "rules").status, 200) << c.name;
  }
  auto parsed = ossel_emulator::FaultRuleFromJson(
      nlohmann::json::parse(R"({"path":"/api/v2/rules","drop_after_acting":true})"));
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  EXPECT_TRUE(parsed->drop_after_acting);
}

TEST_F(EmulatorControls, AnswerAfterActingMakesTheObjectButGarblesOnlyASuccess) {
  auto parsed = ossel_emulator::FaultRuleFromJson(json::parse(
      R"({"method":"POST","path":"/api/v2/rules","status":201,"body":{"id":5},"times":2,)"
      R"("headers":{"Content-Type":"application/json"},"answer_after_acting":true})"));
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  emulator_->AddFault(*parsed);

  HttpAnswer garbled = client_->Api("POST", "rules", R"({"name":"made","script":"s"})");
  EXPECT_EQ(garbled.status, 201);
  EXPECT_EQ(garbled.body, R"({"id":5})");
  EXPECT_EQ(garbled.headers["content-type"], "application/json");
  // The rule is stored under the name that was sent, although the answer held only an id of 5: the
  // request was carried out and just its answer replaced.
  json listed = client_->Api("GET", "rules").Json();
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0]["name"], "made");

  // The same name again is refused; the refusal is answered as it is.
  HttpAnswer refused = client_->Api("POST", "rules", R"({"name":"made","script":"s"})");
  // The fault was given two times and has one left, so the 409 comes through because a refusal is
  // not replaced, not because the fault had run out.
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.Json()["statusCode"], 409);
  EXPECT_EQ(client_->Api("GET", "rules").Json().size(), 1u);
}

TEST_F(EmulatorControls, ControlPathsNeedClientCredentials) {
  const std::string basic = BasicHeader(emulator_->client_id(), emulator_->client_secret());
  client_->Api("POST", "rules", R"({"name":"abc","script":"s"})");

  // None of the three is accepted: no credentials at all, a wrong secret, and a Bearer token that
  // the API itself takes.
  for (const std::string& header :
       {std::string("X-None: 1"), BasicHeader(emulator_->client_id(), "wrong"),
        "Authorization: Bearer " + client_->token}) {
    SCOPED_TRACE(header);
    HttpAnswer denied = client_->Send("POST", "/__emulator/reset", "", {header});
    EXPECT_EQ(denied.status, 401);
    EXPECT_EQ(denied.Json()["statusCode"], 401);
  }
  EXPECT_EQ(client_->Api("GET", "rules").Json().size(), 1u);  // nothing was reset

  HttpAnswer added = client_->Send(
      "POST", "/__emulator/faults",
      R"({"method":"GET","path":"/api/v2/rules","status":500,"headers":{"Retry-After":"1"}})",
      {basic, "Content-Type: application/json"});
  EXPECT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(client_->Api("GET", "rules").status, 500);
  // An unknown member is refused, not ignored, so a misspelt one cannot quietly give a rule that
  // does something else.
  EXPECT_EQ(
      client_->Send("POST", "/__emulator/faults", R"({"path":"/x","bogus":1})", {basic}).status,
      400);

  HttpAnswer journal = client_->Send("GET", "/__emulator/journal", "", {basic});
  ASSERT_EQ(journal.status, 200);
  ASSERT_TRUE(journal.Json().is_array());
  // Another control request followed this GET, yet the GET is the last entry: requests to the
  // control paths are not journalled.
  EXPECT_EQ(journal.Json().back()["path"], "/api/v2/rules");

  EXPECT_EQ(client_->Send("PUT", "/__emulator/latency", R"({"ms":-5})", {basic}).status, 400);
  EXPECT_EQ(client_->Send("PUT", "/__emulator/latency", R"({"ms":0})", {basic}).status, 200);
  json stats = client_->Send("GET", "/__emulator/stats", "", {basic}).Json();
  // The one request is the token fetched in SetUp.
  EXPECT_EQ(stats["token_requests"], 1);
  EXPECT_GE(stats["connections_accepted"], 1);

  EXPECT_EQ(client_->Send("POST", "/__emulator/reset", "", {basic}).status, 204);
  // The call succeeds with the token from SetUp, so a reset leaves issued tokens valid; only
  // expire-tokens below ends them, and the next call gets a 401.
  EXPECT_EQ(client_->Api("GET", "rules").Json(), json::array());  // store and faults emptied
  EXPECT_EQ(emulator_->Journal().size(), 1u);                     // just that last GET

  EXPECT_EQ(client_->Send("POST", "/__emulator/expire-tokens", "", {basic}).status, 204);
  EXPECT_EQ(client_->Api("GET", "rules").status, 401);
}

// Stopping a server whose accept loop had not started yet used to leave the
// loop running, and Stop() then waited for it for ever.
TEST(EmulatorLifecycle, StopRightAfterStartReturns) {
  // Whether Stop() comes before the accept loop runs depends on thread timing, so one round could
  // miss the case; twenty make it likelier to occur.
  for (int i = 0; i < 20; ++i) {
    auto started = ossel_emulator::Emulator::Start({});
    ASSERT_TRUE(started.ok()) << started.status().message();
    (*started)->Stop();
  }
}

}  // namespace

namespace {

// The action-build control decides how the builds started after it go; a
// reset brings back the default short build.
TEST_F(EmulatorControls, ActionBuildControlSetsHowBuildsEnd) {
  const std::string basic = BasicHeader(emulator_->client_id(), emulator_->client_secret());
  const auto set = [&](const std::string& body) {
    return client_->Send("PUT", "/__emulator/action-build", body, {basic}).status;
  };
  // In turn: an unknown outcome, a negative delay, a number sent as a string, and an array where
  // an object is needed.
  for (const char* bad :
       {R"({"outcome":"maybe"})", R"({"delay_ms":-1})", R"({"reads":"2"})", R"([1])"}) {
    EXPECT_EQ(set(bad), 400) << bad;
  }
  const auto create = [&](const std::string& name) {
    return client_
        ->Api("POST", "actions/actions",
              R"({"name":")" + name +
                  R"(","code":"c","supported_triggers":[{"id":"post-login","version":"v3"}]})")
        .Json()["id"]
        .get<std::string>();
  };
  const auto status = [&](const std::string& id) {
    return client_->Api("GET", "actions/actions/" + id).Json()["status"];
  };
  ASSERT_EQ(set(R"({"delay_ms":0,"reads":2,"outcome":"failed"})"), 200);
  const std::string failing = create("failing");
  // With reads at 2 the first two reads show "building" and the third the outcome, whatever time
  // has passed. Each status() call is therefore a step, and an extra read in between would shift
  // the sequence.
  EXPECT_EQ(status(failing), "building");
  EXPECT_EQ(status(failing), "building");
  EXPECT_EQ(status(failing), "failed");
  ASSERT_EQ(set(R"({"delay_ms":0,"outcome":"never"})"), 200);
  const std::string hanging = create("hanging");
  EXPECT_EQ(status(hanging), "building");
  // An action whose build has not finished cannot be deployed.
  EXPECT_EQ(client_->Api("POST", "actions/actions/" + hanging + "/deploy", "{}").status, 400);
  EXPECT_EQ(client_->Send("DELETE", "/__emulator/action-build", "", {basic}).status, 204);
  const std::string later = create("default");
  // This build ends by time and not by reads: after 30 ms the first read already shows the result,
  // with 10 ms to spare.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(status(later), "built") << "the default build takes 20 ms";
}

}  // namespace
