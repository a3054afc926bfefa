// Log streams, end to end: sink settings sent as they change, secrets kept
// from the configuration and never shown, a new type replacing the stream.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness.h"
#include "management/log_stream.h"

namespace acceptance {
namespace {

// Gives -1 when the listing fails, so a failed call can't pass for an empty tenant where a count
// of 0 is expected.
int Streams(management::Management& api) {
  auto all = management::LogStreamManager(api).List();
  return all.ok() ? static_cast<int>(all->size()) : -1;
}

// The http stream with the given attributes laid over it. The update is shallow: a "sink" passed
// in replaces the default one whole, so a caller that wants to keep http_endpoint has to repeat
// it, while a caller that passes only "type" would keep the http sink.
Json Stream(Json attributes) {
  Json stream = {{"name", "siem"},
                 {"type", "http"},
                 {"sink", {{"http_endpoint", "https://siem.example/ingest"}}}};
  stream.update(attributes);
  return Resources({{"ossel_log_stream.siem", std::move(stream)}});
}

// The id is given out by the tenant at creation, so it has to be looked up each time. Anything but
// exactly one stream, a failed listing included, gives "".
std::string OnlyStreamId(Harness& h) {
  auto all = management::LogStreamManager(h.api()).List();
  if (!all.ok() || all->size() != 1) return "";
  return all->front().GetID();
}

// One stream is carried through the convergence steps and then the type's own ones. Each step
// starts from what the one before left on the tenant, so the expected request bodies hold for this
// order only.
TEST(LogStreamAcceptance, SinkChangesDriftReplacementImportAndDestroy) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_log_stream.siem";
  // The tenant never answers the key, so the configured one goes out once.
  test_case.import_skips = {"sink.0.datadog_api_key"};
  // Plan changes are named by top-level attribute: the one missing key inside the block shows up
  // as a change of the whole sink.
  test_case.import_diff = {"sink"};
  test_case.remaining = Streams;
  const Json minimal = {
      {"name", "siem"},
      {"type", "http"},
      {"sink", Json::array({{{"http_endpoint", "https://siem.example/ingest"}}})}};
  // Adds status, filters and four more sink settings to the minimal configuration, one of them a
  // secret. Type and endpoint stay equal, so the step is an update in place.
  const Json full = {
      {"name", "siem"},
      {"type", "http"},
      {"status", "paused"},
      {"filters", Json::array({{{"type", "category"}, {"name", "auth.login.fail"}}})},
      {"sink", Json::array({{{"http_endpoint", "https://siem.example/ingest"},
                             {"http_content_type", "application/json"},
                             {"http_content_format", "JSONLINES"},
                             {"http_authorization", "Bearer s3cret"},
                             {"http_custom_headers",
                              Json::array({{{"header", "X-Env"}, {"value", "prod"}}})}}})}};
  test_case.steps = ConvergenceSteps(
      h,
      {.address = "ossel_log_stream.siem",
       .minimal = minimal,
       .full = full,
       .minimal_writes = std::vector<ExpectedRequest>{{"POST", "log-streams",
                                                       R"({"name":"siem","type":"http",)"
                                                       R"("sink":{"httpEndpoint":)"
                                                       R"("https://siem.example/ingest"}})"}},
       // What changed, the unchanged endpoint and the type left out.
       .full_writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "log-streams/{ossel_log_stream.siem}",
                R"({"status":"paused","filters":[{"type":"category","name":"auth.login.fail"}],)"
                R"("sink":{"httpContentType":"application/json","httpContentFormat":"JSONLINES",)"
                R"("httpAuthorization":"Bearer s3cret",)"
                R"("httpCustomHeaders":[{"header":"X-Env","value":"prod"}]}})"}},
       // Only the filters are cleared: the rest of the sink and the
       // status stay the tenant's, the secret cannot be taken back.
       .removal_writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "log-streams/{ossel_log_stream.siem}", R"({"filters":[]})"}},
       .after_removal = [](Harness& harness) {
         // Asks the tenant itself instead of the state file, which shows that settings dropped
         // from the configuration really survive there.
         auto stream = management::LogStreamManager(harness.api()).Read(OnlyStreamId(harness));
         ASSERT_TRUE(stream.ok()) << stream.status().message();
         EXPECT_TRUE(stream->GetFilters().empty());
         // Set by the step before; the removal's request does not mention status, so the stream
         // must still be paused.
         EXPECT_EQ(stream->GetStatus(), "paused");
         // Stops here on a null sink, as the next line dereferences it.
         ASSERT_NE(stream->GetSink(), nullptr);
         EXPECT_EQ(stream->GetSink()->GetHTTPContentFormat(), "JSONLINES");
       }});
  // Adds to the first step's check instead of replacing it. The capture copies the old check
  // before the assignment takes effect, so the call inside reaches that one and not this lambda
  // itself.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    // A new stream is active.
    EXPECT_EQ(state["resources"][0]["attributes"]["status"], "active");
  };
  // Follows the removal step, which left the stream paused and the secret out of the
  // configuration. Status and http_authorization are therefore the two differences to send, and
  // the unchanged endpoint stays out of the request.
  const Json active = Stream({{"status", "active"},
                              {"sink",
                               {{"http_endpoint", "https://siem.example/ingest"},
                                {"http_authorization", "Bearer s3cret"}}}});
  // The order matters: the second step needs the stream active before it pauses it, and the
  // refused step writes nothing, so the last one still finds an http stream to replace. The import
  // after that sees the datadog stream, which is why the skipped attribute is its key.
  const std::vector<Step> own = {
      {.description = "a secret written again goes out once, alone",
       .resources = active,
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "log-streams/{ossel_log_stream.siem}",
                R"({"status":"active","sink":{"httpAuthorization":"Bearer s3cret"}})"}},
       .check =
           [](const Json& state) {
             // The sink is recorded as a list of blocks, hence the index, even where the
             // configuration gives a single object.
             EXPECT_EQ(state["resources"][0]["attributes"]["sink"][0]["http_authorization"],
                       "Bearer s3cret");
           }},
      {.description = "a stream paused behind the host's back is planned and put right",
       .resources = active,
       .writes = std::vector<ExpectedRequest>{{"PATCH", "log-streams/{ossel_log_stream.siem}",
                                               R"({"status":"active"})"}},
       .before =
           [](Harness& harness) {
             // Only Status is filled in, so this changes nothing else on the stream, and the plan
             // must then name status alone.
             management::LogStream paused;
             paused.Status = "paused";
             ASSERT_TRUE(management::LogStreamManager(harness.api())
                             .Update(OnlyStreamId(harness), paused)
                             .ok());
           },
       .plan_changes =
           std::map<std::string, std::vector<std::string>>{{"ossel_log_stream.siem", {"status"}}}},
      {.description = "a sink setting of another type is refused before anything is sent",
       .resources = Stream(
           {{"type", "datadog"},
            {"sink",
             {{"http_endpoint", "https://siem.example/ingest"}, {"datadog_api_key", "dd-key"}}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "sink.0.http_endpoint"},
      {.description = "a new type replaces the stream",
       .resources = Stream({{"type", "datadog"},
                            {"sink", {{"datadog_api_key", "dd-key"}, {"datadog_region", "eu"}}}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"DELETE", "log-streams/{ossel_log_stream.siem}", ""},
               {"POST", "log-streams",
                R"({"name":"siem","type":"datadog","sink":{"datadogApiKey":"dd-key",)"
                R"("datadogRegion":"eu"}})"}},
       .plan_changes = std::map<std::string, std::vector<std::string>>{{"ossel_log_stream.siem",
                                                                        {"<replace>"}}},
       .check =
           [](const Json& state) {
             const Json& sink = state["resources"][0]["attributes"]["sink"][0];
             EXPECT_EQ(sink["datadog_api_key"], "dd-key");
             EXPECT_EQ(sink["datadog_region"], "eu");
             // The replaced stream's endpoint must not carry over into the new one's state. The
             // lookup is on a const value, so the key has to be present, recorded as null.
             EXPECT_TRUE(sink["http_endpoint"].is_null()) << sink;
           }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// The tenant names the event source; a new account or region is a new stream.
TEST(LogStreamAcceptance, EventBridgeSourceIsTheTenantsAndItsAccountForcesNew) {
  Harness h;
  // The account is fixed, so the region is the sole difference between the two configurations.
  const auto bridge = [](const char* region) {
    return Resources({{"ossel_log_stream.bus",
                       {{"name", "bus"},
                        {"type", "eventbridge"},
                        {"sink", {{"aws_account_id", "123456789012"}, {"aws_region", region}}}}}});
  };
  h.WriteConfig(bridge("eu-west-1"));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  const Json first = h.Resource("ossel_log_stream.bus");
  const std::string id = first["id"].get<std::string>();
  // The configuration never sets this attribute. The tenant builds it from the stream's id, so the
  // expected value can only be put together after the apply.
  EXPECT_EQ(first["attributes"]["sink"][0]["aws_partner_event_source"],
            "aws.partner/ossel.com/emulated-tenant-" + id + "/ossel.logs");
  // Exit code 0 means no changes here: the value filled in by the tenant must not show up as a
  // difference.
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);

  h.WriteConfig(bridge("us-east-1"));
  const CommandResult plan = h.CairnLite({"plan", "--json"});
  // A plan without a "changes" member counts as an empty list, so the size check below fails and
  // prints the output.
  const Json changes = Json::parse(plan.out, nullptr, false).value("changes", Json::array());
  ASSERT_EQ(changes.size(), 1u) << plan.out;
  EXPECT_EQ(changes[0]["action"], "replace") << plan.out;
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  // A different id proves that the stream was made anew and not updated in place.
  EXPECT_NE(h.Resource("ossel_log_stream.bus")["id"], id);
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  EXPECT_EQ(Streams(h.api()), 0);
}

TEST(LogStreamAcceptance, SinkSecretsAreNeverShownLoggedOrExported) {
  Harness h;
  h.WriteConfig(Resources({{"ossel_log_stream.splunk",
                            {{"name", "splunk"},
                             {"type", "splunk"},
                             {"sink",
                              {{"splunk_domain", "splunk.example"},
                               {"splunk_port", "8088"},
                               {"splunk_secure", true},
                               {"splunk_token", "splunk-very-secret"}}}}}}));
  // Planned before the first apply, when the token is a new value and the plan has the most reason
  // to print it.
  const CommandResult plan = h.CairnLite({"plan"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  ASSERT_EQ(h.CairnLite({"apply"}, {"OSSEL_DEBUG=1"}).exit_code, 0);
  const CommandResult show = h.CairnLite({"show"});
  const std::string log = h.ProviderLog();
  // Guards the search of the log further down: an empty log would hold no token either and prove
  // nothing.
  EXPECT_NE(log.find("log-streams"), std::string::npos) << "the trace ran";
  EXPECT_EQ(plan.out.find("splunk-very-secret"), std::string::npos) << plan.out;
  EXPECT_EQ(show.out.find("splunk-very-secret"), std::string::npos) << show.out;
  EXPECT_EQ(log.find("splunk-very-secret"), std::string::npos) << log;

  // Exported elsewhere, the token is listed to fill in. The tenant does not
  // say which secrets a sink holds, so the sink's other secret places are
  // listed too.
  const CommandResult exported =
      h.CairnLite({"export", "--types", "ossel_log_stream", "--config", "exported.cairn.json",
                   "--state", "exported.state.json"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(exported.out.find("splunk-very-secret"), std::string::npos) << exported.out;
  // Same dotted form as in the state: address, block, index, setting.
  EXPECT_NE(exported.out.find("ossel_log_stream.splunk.sink.0.splunk_token"), std::string::npos)
      << exported.out;
  std::ifstream file(h.dir() + "/exported.cairn.json");
  std::stringstream written;
  written << file.rdbuf();
  EXPECT_EQ(written.str().find("splunk-very-secret"), std::string::npos) << written.str();
  // The domain must be there, which shows that the stream was written out and the token's absence
  // is not that of an empty file.
  EXPECT_NE(written.str().find("splunk.example"), std::string::npos) << written.str();
  const CommandResult exported_plan =
      h.CairnLite({"plan", "--detailed-exitcode", "--config", "exported.cairn.json", "--state",
                   "exported.state.json"});
  // The exported configuration and state must agree with the tenant although the token is in
  // neither place to compare.
  EXPECT_EQ(exported_plan.exit_code, 0) << exported_plan.out << exported_plan.err;

  // Uses the default configuration and state again. The export describes the same stream, so this
  // one destroy leaves the tenant empty.
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  EXPECT_EQ(Streams(h.api()), 0);
}

}  // namespace
}  // namespace acceptance
