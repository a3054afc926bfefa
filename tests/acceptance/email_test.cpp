// The e-mail provider, end to end: secret credentials kept from the
// configuration, a new secret replacing the provider, and secrets never shown.
#include <gtest/gtest.h>

#include "harness.h"
#include "management/email.h"

namespace acceptance {
namespace {

// 1 when the tenant has a provider, 0 when it has none, and -1 when the read failed for another
// reason, so that an error is not mistaken for an absent provider.
int Providers(management::Management& api) {
  auto provider = management::EmailManager(api).Read();
  if (provider.ok()) return 1;
  return management::IsNotFound(provider.status()) ? 0 : -1;
}

// `extra` adds keys and overrides those already there: Credentials({{"api_key", "key-2"}}) keeps
// the domain and changes the key.
Json Credentials(Json extra = Json::object()) {
  Json credentials = {{"api_key", "key-1"}, {"domain", "mg.acme.example"}};
  credentials.update(extra);
  return credentials;
}

// The update is shallow: an attribute passed in replaces the default as a whole. There are no
// credentials by default, so callers pass them in full.
Json Email(Json attributes) {
  Json email = {{"name", "mailgun"}, {"default_from_address", "no-reply@acme.example"}};
  email.update(attributes);
  return Resources({{"ossel_email.mail", std::move(email)}});
}

// The body expected whenever the minimal configuration creates the provider, at the first step and
// again after the deletion at the end. It has no "enabled", because that configuration does not
// set it.
constexpr char kCreated[] = R"({"name":"mailgun","default_from_address":"no-reply@acme.example",)"
                            R"("credentials":{"api_key":"key-1","domain":"mg.acme.example"}})";

// The steps from ConvergenceSteps come first and this test's own are appended. Each starts from
// the provider the step before it left, so the expected writes hold in this order alone.
TEST(EmailAcceptance, CreateUpdateReplaceImportDestroy) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_email.mail";
  test_case.import_skips = {"credentials.0.api_key"};  // never read back
  // The tenant never returns secret credentials, so an imported provider
  // holds none, and the configured ones replace it on the next apply.
  test_case.import_diff = {"<replace>"};
  test_case.remaining = Providers;
  const Json minimal = {{"name", "mailgun"},
                        {"default_from_address", "no-reply@acme.example"},
                        {"credentials", Credentials()}};
  // Inside the credentials only the region is optional for this provider.
  Json every_optional = minimal;
  // Credentials replaces the whole object here, which is why the key and domain are given again
  // beside the region. Enabled is false because the tenant's own value is true, so the change can
  // be seen.
  every_optional.update({{"enabled", false}, {"credentials", Credentials({{"region", "eu"}})}});
  // In the expected bodies the credentials go out whole even if just the region differs, while the
  // unchanged name and sender are left out.
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_email.mail",
          .minimal = minimal,
          .full = every_optional,
          .minimal_writes = std::vector<ExpectedRequest>{{"POST", "emails/provider", kCreated}},
          // Switched off explicitly: false is sent.
          .full_writes =
              std::vector<ExpectedRequest>{
                  {"PATCH", "emails/provider",
                   R"({"enabled":false,"credentials":{"api_key":"key-1","region":"eu",)"
                   R"("domain":"mg.acme.example"}})"}},
          // Enabled stays the tenant's; the credentials go out without the region.
          .removal_writes =
              std::vector<ExpectedRequest>{
                  {"PATCH", "emails/provider",
                   R"({"credentials":{"api_key":"key-1","domain":"mg.acme.example"}})"}},
          .after_removal = [](Harness& harness) {
            const Json credentials =
                harness.Resource("ossel_email.mail")["attributes"]["credentials"][0];
            // A region that is gone may be recorded as null or as an empty string; both are
            // accepted.
            EXPECT_TRUE(credentials["region"].is_null() || credentials["region"] == "")
                << credentials;
            // Asks the tenant itself: the state alone would not show whether the region was
            // removed there and the false from the previous step kept.
            auto held = management::EmailManager(harness.api()).Read();
            ASSERT_TRUE(held.ok()) << held.status().message();
            EXPECT_FALSE(held->GetEnabled());
            ASSERT_NE(held->GetCredentials(), nullptr);
            EXPECT_EQ(held->GetCredentials()->GetRegion(), "");
          }});
  // Extends the generated check instead of losing it: the capture copies the old function before
  // the assignment replaces it, and the new one calls that copy first.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    // The tenant switches it on; the key is kept from the configuration.
    const Json& r = state["resources"][0];
    EXPECT_EQ(r["id"], "mailgun");
    // The configuration does not set enabled at this step, so the true was read from the tenant.
    EXPECT_EQ(r["attributes"]["enabled"], true);
    EXPECT_EQ(r["attributes"]["credentials"][0]["api_key"], "key-1");
  };
  // The sender changes first and keeps its new value while the region is added, so the second
  // PATCH holds credentials alone. The third step returns to the default sender with key-2, and
  // both appear in the POST that follows the DELETE.
  const std::vector<Step> own = {
      {.description = "only the sender changed",
       .resources =
           Email({{"default_from_address", "hello@acme.example"}, {"credentials", Credentials()}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "emails/provider", R"({"default_from_address":"hello@acme.example"})"}}},
      {.description = "a region added; an empty user and a zero port are not sent",
       .resources = Email(
           {{"default_from_address", "hello@acme.example"},
            {"credentials", Credentials({{"region", "eu"}, {"api_user", ""}, {"smtp_port", 0}})}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "emails/provider",
                R"({"credentials":{"api_key":"key-1","region":"eu","domain":"mg.acme.example"}})"}}},
      {.description = "a new key replaces the provider",
       .resources = Email({{"credentials", Credentials({{"api_key", "key-2"}})}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"DELETE", "emails/provider", ""},
               {"POST", "emails/provider",
                R"({"name":"mailgun","default_from_address":"no-reply@acme.example",)"
                R"("credentials":{"api_key":"key-2","domain":"mg.acme.example"}})"}},
       .check =
           [](const Json& state) {
             EXPECT_EQ(state["resources"][0]["attributes"]["credentials"][0]["api_key"], "key-2");
           }},
      {.description = "a provider deleted behind the host's back is created again",
       .resources = Email({{"credentials", Credentials()}}),
       .writes = std::vector<ExpectedRequest>{{"POST", "emails/provider", kCreated}},
       .before =
           [](Harness& harness) {
             // Deletes the provider through the API before the step applies. The step also goes
             // from key-2 back to key-1, which would otherwise mean a replacement; with nothing
             // left to delete, a single POST is expected.
             ASSERT_TRUE(management::EmailManager(harness.api()).Delete().ok());
           }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// The provider is created directly through the API with a key the configuration does not know. The
// import cannot read that key back, so the configured one counts as new and leads to a DELETE and
// a POST.
TEST(EmailAcceptance, SecretsAddedAfterAnImportReplaceTheProvider) {
  Harness h;
  management::Email existing;
  existing.Name = "sendgrid";
  existing.DefaultFromAddress = "ops@acme.example";
  existing.Credentials.emplace().APIKey = "old-key";
  ASSERT_TRUE(management::EmailManager(h.api()).Create(existing).ok());

  h.WriteConfig(Resources({{"ossel_email.mail",
                            {{"name", "sendgrid"},
                             {"default_from_address", "ops@acme.example"},
                             {"credentials", {{"api_key", "new-key"}}}}}}));
  // The id given to import does not matter here: the state must record the provider's name,
  // sendgrid, instead of "anything".
  const CommandResult imported = h.CairnLite({"import", "ossel_email.mail", "anything"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const Json resource = h.Resource("ossel_email.mail");
  EXPECT_EQ(resource["id"], "sendgrid");
  EXPECT_TRUE(resource["attributes"]["credentials"][0]["api_key"].is_null()) << resource;

  // From here the journal holds what the apply sends, so exactly two writes can be expected.
  h.tenant().ClearJournal();
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
  const auto writes = h.Writes();
  // Fatal, because the lines below index both writes.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].method, "DELETE");
  EXPECT_EQ(writes[1].method, "POST");
  EXPECT_NE(writes[1].body.find("\"api_key\":\"new-key\""), std::string::npos);
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);
}

// Secrets the configuration leaves out are recorded as the plan has them, so
// an update of another attribute shows no change of the credentials.
TEST(EmailAcceptance, AnUnrelatedUpdateShowsNoCredentialsChange) {
  // The two configurations differ in the sender alone, so any mention of credentials in the second
  // plan would be a false change.
  Harness h;
  h.WriteConfig(Email({{"credentials", Credentials()}}));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  h.WriteConfig(
      Email({{"default_from_address", "hello@acme.example"}, {"credentials", Credentials()}}));

  const CommandResult plan = h.CairnLite({"plan"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_NE(plan.out.find("default_from_address"), std::string::npos) << plan.out;
  EXPECT_EQ(plan.out.find("credentials"), std::string::npos) << plan.out;
  const CommandResult json_plan = h.CairnLite({"plan", "--json"});
  const Json changes = Json::parse(json_plan.out, nullptr, false).value("changes", Json::array());
  // Fatal, as the next line indexes the single change.
  ASSERT_EQ(changes.size(), 1u) << json_plan.out;
  // The JSON plan carries the attributes before and after, unchanged ones included, so the
  // credentials are compared here instead of being searched for as in the text plan.
  EXPECT_EQ(changes[0]["before"]["credentials"], changes[0]["after"]["credentials"]);

  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);
}

// The secret values are distinctive strings that are not attribute names, so finding one in an
// output means the value itself was printed.
TEST(EmailAcceptance, SecretsAreNeverShownOrLogged) {
  Harness h;
  h.WriteConfig(Email({{"credentials",
                        {{"smtp_host", "smtp.acme.example"},
                         {"smtp_port", 587},
                         {"smtp_user", "mailer"},
                         {"smtp_pass", "smtp-secret-value"},
                         {"api_key", "api-secret-value"}}}}));
  // Planned before the first apply, when the secrets are new values the plan has to present as
  // changes.
  const CommandResult plan = h.CairnLite({"plan"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  ASSERT_EQ(h.CairnLite({"apply"}, {"OSSEL_DEBUG=1"}).exit_code, 0);
  const CommandResult show = h.CairnLite({"show"});
  const std::string log = h.ProviderLog();
  // Shows that the debug log recorded the requests; on an empty log the searches below would pass
  // without proving anything.
  EXPECT_NE(log.find("emails/provider"), std::string::npos) << "the trace ran";
  for (const char* secret : {"smtp-secret-value", "api-secret-value"}) {
    EXPECT_EQ(plan.out.find(secret), std::string::npos) << plan.out;
    EXPECT_EQ(show.out.find(secret), std::string::npos) << show.out;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
  }
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  // Expects 0 and not merely "no provider read": a failed read would give -1.
  EXPECT_EQ(Providers(h.api()), 0);
}

}  // namespace
}  // namespace acceptance
