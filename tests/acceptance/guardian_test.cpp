// Multi-factor settings, end to end: each factor switched only when it
// changes, the SMS templates and both providers sent whole when one of their
// members changes, secrets kept from the configuration and never shown.
#include <gtest/gtest.h>

#include "harness.h"
#include "management/multi_factor.h"

namespace acceptance {
namespace {

constexpr const char* kAddress = "ossel_guardian.mfa";
// Both secrets are later searched for verbatim in command output and in the provider log, so
// neither text may occur in another setting of this test.
constexpr const char* kAuthToken = "twilio-token-7f3a";
constexpr const char* kSecretKey = "sns-secret-key-91c2";
const std::string kServiceSid = "MG" + std::string(32, 'a');
const std::string kAccountSid = "AC" + std::string(32, 'b');
constexpr const char* kApns = "arn:aws:sns:us-east-1:123456789012:app/APNS/mfa";
constexpr const char* kGcm = "arn:aws:sns:us-east-1:123456789012:app/GCM/mfa";

// Asks the tenant itself through the harness's own client, not the recorded state. A failed
// listing or an unlisted name adds a test failure besides returning false, so a caller cannot
// mistake it for a factor that is off. An unset Enabled counts as off.
bool FactorOn(Harness& h, const std::string& name) {
  auto factors = management::GuardianManager(h.api()).MultiFactor.List();
  EXPECT_TRUE(factors.ok()) << factors.status().message();
  if (!factors.ok()) return false;
  for (const auto& factor : *factors) {
    if (factor.Name == name) return factor.Enabled.value_or(false);
  }
  ADD_FAILURE() << "no factor " << name;
  return false;
}

// The block as the configuration writes it. TwilioBody is the same four values as the request
// carries them, so the two must be changed together.
Json Twilio(const std::string& from) {
  return {{"from", from},
          {"messaging_service_sid", kServiceSid},
          {"auth_token", kAuthToken},
          {"sid", kAccountSid}};
}

// Harness::Run compares bodies as text, so the order of the members matters here, not just their
// values. The closing line feed is left out because WireBody adds it.
std::string TwilioBody(const std::string& from) {
  return R"({"from":")" + from + R"(","messaging_service_sid":")" + kServiceSid +
         R"(","auth_token":")" + kAuthToken + R"(","sid":")" + kAccountSid + R"("})";
}

// The path has no leading "/api/v2/", since Run puts that in front of each expected path.
ExpectedRequest Enable(const std::string& factor, bool on) {
  return {"PUT", "guardian/factors/" + factor, on ? R"({"enabled":true})" : R"({"enabled":false})"};
}

// The steps share one tenant and one state, so each step's expected writes are only the difference
// from what the step before it left behind. Moving or dropping a step changes what the later ones
// must expect.
TEST(GuardianAcceptance, SwitchesFactorsOnChangeSendsProvidersWholeAndKeepsSecrets) {
  Harness h;
  Case test_case;
  // Naming an address makes Run import the resource into a second state file after the last step
  // and compare the attributes with those the applies recorded.
  test_case.import_address = kAddress;
  // The tenant withholds the providers' secrets.
  test_case.import_skips = {"sms.0.twilio.0.auth_token",
                            "push.0.amazon_sns.0.aws_secret_access_key"};
  // There is nothing to count as left over, because these settings cannot be deleted. Instead this
  // counts the writes journaled since the last step's check cleared the journal: zero means that
  // the final plan, the import and the destroy changed nothing at the tenant.
  test_case.remaining = [&h](management::Management&) {
    return static_cast<int>(h.Writes().size());
  };
  const Json sms = {{"enabled", true},
                    {"enrollment_message", "{{code}} enrols you"},
                    {"verification_message", "{{code}} is your code"},
                    {"twilio", {Twilio("+15551234567")}}};
  const Json push = {{"enabled", true},
                     {"amazon_sns",
                      {{{"aws_access_key_id", "AKIAEXAMPLE"},
                        {"aws_secret_access_key", kSecretKey},
                        {"aws_region", "us-east-1"},
                        {"sns_apns_platform_application_arn", kApns},
                        {"sns_gcm_platform_application_arn", kGcm}}}}};
  // A block is recorded as a list, which is why the sms and push objects are wrapped once more
  // here and why paths such as "sms.0.twilio.0.auth_token" carry an index.
  const Json full = {
      {"email", true}, {"duo", true}, {"otp", true}, {"sms", {sms}}, {"push", {push}}};
  // Yields three steps: minimal, full and minimal again. An empty list of writes demands that
  // nothing is sent, whereas an unset one would skip the comparison. The full step expects
  // templates and providers first and the five switches after them, in exactly this order.
  test_case.steps = ConvergenceSteps(
      h, {.address = kAddress,
          .minimal = Json::object(),
          .full = full,
          .minimal_writes = std::vector<ExpectedRequest>{},
          .full_writes =
              std::vector<ExpectedRequest>{
                  {"PUT", "guardian/factors/sms/templates",
                   R"({"enrollment_message":"{{code}} enrols you",)"
                   R"("verification_message":"{{code}} is your code"})"},
                  {"PUT", "guardian/factors/sms/providers/twilio", TwilioBody("+15551234567")},
                  {"PUT", "guardian/factors/push-notification/providers/sns",
                   R"({"aws_access_key_id":"AKIAEXAMPLE","aws_secret_access_key":")" +
                       std::string(kSecretKey) +
                       R"(","aws_region":"us-east-1","sns_apns_platform_application_arn":")" +
                       kApns + R"(","sns_gcm_platform_application_arn":")" + kGcm + R"("})"},
                  Enable("email", true),
                  Enable("duo", true),
                  Enable("otp", true),
                  Enable("sms", true),
                  Enable("push-notification", true)},
          // Left out, everything is the tenant's to keep.
          .removal_writes = std::vector<ExpectedRequest>{},
          .after_removal = [](Harness& harness) { EXPECT_TRUE(FactorOn(harness, "otp")); }});
  // The check that ConvergenceSteps installed is copied into the new one before the assignment
  // replaces it, so both run.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    const Json& recorded = state["resources"][0];
    EXPECT_EQ(recorded["id"], "guardian");
    // What a new tenant holds is recorded: every factor off, the default templates.
    EXPECT_EQ(recorded["attributes"]["email"], false);
    EXPECT_EQ(recorded["attributes"]["sms"][0]["enabled"], false);
    EXPECT_NE(recorded["attributes"]["sms"][0]["enrollment_message"], nullptr);
  };
  // Step 1 is the full configuration. Its original check has to run as well: it stores the
  // recorded attributes that the removal step later compares with.
  test_case.steps[1].check = [&h, checked = test_case.steps[1].check](const Json& state) {
    checked(state);
    // Secrets stay out of what is shown and of the provider's log.
    for (const auto& args : std::vector<std::vector<std::string>>{{"show"}, {"plan"}}) {
      const CommandResult shown = h.CairnLite(args);
      EXPECT_EQ(shown.exit_code, 0) << shown.err;
      for (const char* secret : {kAuthToken, kSecretKey}) {
        EXPECT_EQ(shown.out.find(secret), std::string::npos) << args[0] << " shows " << secret;
        EXPECT_EQ(shown.err.find(secret), std::string::npos) << args[0] << " shows " << secret;
      }
    }
    // The apply of this step has already sent both secrets to the tenant, so the provider has
    // handled them by the time its log is searched.
    for (const char* secret : {kAuthToken, kSecretKey}) {
      EXPECT_EQ(h.ProviderLog().find(secret), std::string::npos) << "the log shows " << secret;
    }
    // The machine-readable plan marks both where they sit.
    const CommandResult plan = h.CairnLite({"plan", "--json"});
    const Json changes = Json::parse(plan.out, nullptr, false).value("changes", Json::array());
    // An unchanged resource is still listed, as a "no-op" entry, so one change is expected
    // although the plan has nothing to do.
    ASSERT_EQ(changes.size(), 1u) << plan.out;
    // The marks follow the shape of the attributes, with true in the place of a sensitive value.
    const Json& marks = changes[0]["before_sensitive"];
    EXPECT_EQ(marks["sms"][0]["twilio"][0]["auth_token"], true) << marks;
    EXPECT_EQ(marks["push"][0]["amazon_sns"][0]["aws_secret_access_key"], true) << marks;
  };

  // The removal step left the tenant's settings alone, so returning to the full configuration with
  // one difference has to write just that difference.
  Json one_factor = full;
  one_factor["otp"] = false;
  test_case.steps.push_back({.description = "one factor switched off: only its Enable goes out",
                             .resources = Resources({{kAddress, one_factor}}),
                             .writes = std::vector<ExpectedRequest>{Enable("otp", false)}});
  // Built on one_factor rather than full: otherwise otp would go back to true and a second write
  // would join the provider's.
  Json new_sender = one_factor;
  new_sender["sms"][0]["twilio"][0]["from"] = "+15557654321";
  test_case.steps.push_back(
      {.description = "one provider setting changed: the provider goes whole, secret included",
       .resources = Resources({{kAddress, new_sender}}),
       .writes = std::vector<ExpectedRequest>{
           {"PUT", "guardian/factors/sms/providers/twilio", TwilioBody("+15557654321")}}});
  // The sender changes along with the dropped token, which gives the provider a reason to be sent.
  // The expected body still holds the token, and with the configuration silent it can only come
  // from the state.
  Json secret_left_out = new_sender;
  secret_left_out["sms"][0]["twilio"][0].erase("auth_token");
  secret_left_out["sms"][0]["twilio"][0]["from"] = "+15550001111";
  test_case.steps.push_back(
      {.description = "the secret left out: the recorded one goes with the provider",
       .resources = Resources({{kAddress, secret_left_out}}),
       .writes = std::vector<ExpectedRequest>{
           {"PUT", "guardian/factors/sms/providers/twilio", TwilioBody("+15550001111")}}});
  // The email factor stays written because the next step reuses this configuration and needs a
  // configured value to restore.
  const Json empty_blocks = {{"email", true}, {"sms", Json::object()}, {"push", Json::object()}};
  test_case.steps.push_back({.description = "blocks written empty send nothing",
                             .resources = Resources({{kAddress, empty_blocks}}),
                             .writes = std::vector<ExpectedRequest>{}});
  test_case.steps.push_back(
      {.description = "a factor switched behind the host's back is planned and put right",
       .resources = Resources({{kAddress, empty_blocks}}),
       .writes = std::vector<ExpectedRequest>{Enable("email", true)},
       .before =
           [](Harness& harness) {
             // Goes through the harness's client, past the host, so the state still says true
             // while the tenant says false. The plan must find that out by its refresh.
             ASSERT_TRUE(
                 management::GuardianManager(harness.api()).MultiFactor.Email.Enable(false).ok());
             harness.tenant().ClearJournal();
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{kAddress, {"email"}}},
       .check =
           [&h](const Json&) {
             EXPECT_TRUE(FactorOn(h, "email"));
             // Drops this step's own PUT, so that the count in remaining starts from zero for
             // whatever runs after the step.
             h.tenant().ClearJournal();
           }});
  h.Run(test_case);
  // Run ends with a destroy, so this reads what the tenant holds after it.
  EXPECT_TRUE(FactorOn(h, "sms")) << "destroy left the settings as they were";
}

// Settings the tenant holds already, as another tool left them.
void SeedProviders(Harness& h) {
  // Writes through the management client alone, so no state file knows of these values.
  const management::GuardianManager guardian(h.api());
  management::MultiFactorProviderTwilio twilio;
  twilio.From = "+15551230000";
  twilio.MessagingServiceSid = kServiceSid;
  twilio.SID = kAccountSid;
  twilio.AuthToken = kAuthToken;
  ASSERT_TRUE(guardian.MultiFactor.SMS.UpdateTwilio(twilio).ok());
  management::MultiFactorProviderAmazonSNS sns;
  sns.AccessKeyID = "AKIAEXAMPLE";
  sns.SecretAccessKeyID = kSecretKey;
  sns.Region = "us-east-1";
  sns.APNSPlatformApplicationARN = kApns;
  sns.GCMPlatformApplicationARN = kGcm;
  ASSERT_TRUE(guardian.MultiFactor.Push.UpdateAmazonSNS(sns).ok());
}

// A create writing one member of each settings object sends the tenant's
// other values with it, not empty texts: the tenant replaces the object whole.
TEST(GuardianAcceptance, ACreateLaysTheWrittenSettingsOverTheTenantsOwn) {
  Harness h;
  SeedProviders(h);
  auto held = management::GuardianManager(h.api()).MultiFactor.SMS.Template();
  ASSERT_TRUE(held.ok()) << held.status().message();
  // Kept to compare with after the apply. It must not be empty, or a text that was preserved would
  // look the same as one that was blanked.
  const std::string enrollment = held->EnrollmentMessage.value_or("");
  ASSERT_FALSE(enrollment.empty());

  Case test_case;
  // No import_skips are needed here: the configuration never writes a secret, so the applied state
  // and the imported one should agree on every attribute.
  test_case.import_address = kAddress;
  test_case.remaining = [&h](management::Management&) {
    return static_cast<int>(h.Writes().size());
  };
  const Json written = {{"sms",
                         {{{"verification_message", "{{code}} is your code"},
                           {"twilio", {{{"from", "+15557654321"}}}}}}},
                        {"push", {{{"amazon_sns", {{{"aws_region", "eu-west-1"}}}}}}}};
  // Written by hand instead of with ConvergenceSteps, because the first apply already meets
  // settings at the tenant and has to merge with them.
  test_case.steps = {
      {.description = "one member of each object written",
       .resources = Resources({{kAddress, written}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PUT", "guardian/factors/sms/templates",
                Json{{"enrollment_message", enrollment},
                     {"verification_message", "{{code}} is your code"}}
                    .dump()},
               // The tenant withholds its token, and the state holds none: it
               // is left out rather than sent empty.
               {"PUT", "guardian/factors/sms/providers/twilio",
                R"({"from":"+15557654321","messaging_service_sid":")" + kServiceSid +
                    R"(","sid":")" + kAccountSid + R"("})"},
               {"PUT", "guardian/factors/push-notification/providers/sns",
                R"({"aws_access_key_id":"AKIAEXAMPLE","aws_region":"eu-west-1",)"
                R"("sns_apns_platform_application_arn":")" +
                    std::string(kApns) + R"(","sns_gcm_platform_application_arn":")" + kGcm +
                    R"("})"}},
       .check =
           [&h, enrollment](const Json&) {
             // Reads the merged result back from the tenant, beyond the request bodies compared
             // above: members the configuration left out must still have their seeded values.
             const management::GuardianManager guardian(h.api());
             auto templates = guardian.MultiFactor.SMS.Template();
             ASSERT_TRUE(templates.ok());
             EXPECT_EQ(templates->EnrollmentMessage, enrollment);
             auto twilio = guardian.MultiFactor.SMS.Twilio();
             ASSERT_TRUE(twilio.ok());
             EXPECT_EQ(twilio->SID, kAccountSid);
             EXPECT_EQ(twilio->MessagingServiceSid, kServiceSid);
             h.tenant().ClearJournal();
           }},
  };
  h.Run(test_case);
}

// After an import the state holds no secret: a provider update leaves it out
// instead of sending it empty; one the configuration writes goes as written.
TEST(GuardianAcceptance, AfterAnImportAProviderUpdateSendsOnlyTheSecretsItHolds) {
  Harness h;
  SeedProviders(h);
  // Applies a configuration with only this sms block and returns the single write as "path body".
  // With any other number of writes it returns a text such as "writes: 2", so the comparison in
  // the caller fails and shows the count.
  const auto apply = [&h](const Json& sms) {
    h.WriteConfig(Resources({{kAddress, {{"sms", {sms}}}}}));
    h.tenant().ClearJournal();
    const CommandResult applied = h.CairnLite({"apply"});
    EXPECT_EQ(applied.exit_code, 0) << applied.out << applied.err;
    const auto writes = h.Writes();
    return writes.size() == 1 ? writes[0].path + " " + writes[0].body
                              : "writes: " + std::to_string(writes.size());
  };
  h.WriteConfig(Resources({{kAddress, Json::object()}}));
  const CommandResult imported = h.CairnLite({"import", kAddress, "guardian"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;

  // The sender from the configuration with the two identifiers seeded at the tenant, and no
  // auth_token member at all.
  const std::string held_only = Json{
      {"from", "+15550001111"},
      {"messaging_service_sid", kServiceSid},
      {"sid", kAccountSid}}.dump();
  // Differs from the seeded sender "+15551230000", so an update is due.
  const Json from_only = {{"twilio", {{{"from", "+15550001111"}}}}};
  EXPECT_EQ(apply(from_only), "/api/v2/guardian/factors/sms/providers/twilio " + held_only + "\n");
  const Json with_token = {{"twilio", {Twilio("+15550002222")}}};
  EXPECT_EQ(apply(with_token),
            "/api/v2/guardian/factors/sms/providers/twilio " + TwilioBody("+15550002222") + "\n");
  // With this flag exit code 0 means an empty plan, so the two updates have converged.
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);
}

}  // namespace
}  // namespace acceptance
