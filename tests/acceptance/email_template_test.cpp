// E-mail templates, end to end: taken over on create, switched off on
// delete, renamed by replacement, and what the tenant holds left alone.
#include <gtest/gtest.h>

#include "harness.h"
#include "management/email_template.h"

namespace acceptance {
namespace {

// Runs one ossel_email_template resource through a chain of applies, comparing the write requests
// of each step with exact bodies, then reads the tenant for what the configuration leaves out.
// ConvergenceSteps supplies the opening steps; the test wraps the hooks of the first one to seed
// an existing template, and appends steps that build on the state left behind. A second test
// covers a destroy whose PATCH is answered with 404.
constexpr const char* kEmailTemplateNames[] = {
    "verify_email",    "reset_email",        "welcome_email",
    "blocked_account", "stolen_credentials", "enrollment_email",
    "change_password", "password_reset",     "mfa_oob_code"};

// Templates cannot be removed, only switched off: after destroy none of
// the nine may still be on.
int EnabledTemplates(management::Management& api) {
  int enabled = 0;
  for (const char* name : kEmailTemplateNames) {
    auto found = management::EmailTemplateManager(api).Read(name);
    if (found.ok()) {
      enabled += found->GetEnabled() ? 1 : 0;
    } else if (!management::IsNotFound(found.status())) {
      // Not found counts as off, since a tenant need not have all nine. Another failure gives -1,
      // so a broken read cannot pass for a count of zero.
      return -1;
    }
  }
  return enabled;
}

// Method and path must match exactly. Journal paths start with /api/v2/, unlike those in
// ExpectedRequest, and case matters: Welcome_Email and welcome_email are counted apart.
int Count(Harness& h, const std::string& method, const std::string& path) {
  int n = 0;
  for (const auto& e : h.tenant().Journal()) n += e.method == method && e.path == path ? 1 : 0;
  return n;
}

// Keys in extra overwrite the defaults, so a new subject keeps the other five attributes. The
// address is fixed, so another name in a later step changes the template of the same resource
// instead of adding a second one.
Json Template(const std::string& name, Json extra = Json::object()) {
  Json attributes = {{"template", name},
                     {"body", "<p>Welcome, {{ user.name }}</p>"},
                     {"from", "hello@acme.example"},
                     {"subject", "Welcome"},
                     {"syntax", "liquid"},
                     {"enabled", true}};
  attributes.update(extra);
  return Resources({{"ossel_email_template.welcome", std::move(attributes)}});
}

constexpr char kBody[] = R"("body":"\u003cp\u003eWelcome, {{ user.name }}\u003c/p\u003e",)"
                         R"("from":"hello@acme.example",)";

TEST(EmailTemplateAcceptance, TakeOverUpdateRenameImportSwitchOff) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_email_template.welcome";
  test_case.remaining = EnabledTemplates;
  // The mixed case matters: the first PATCH goes to the name as configured, later ones to
  // welcome_email, the id held in state.
  const Json minimal = Template("Welcome_Email")["ossel_email_template"]["welcome"];
  Json every_optional = minimal;
  every_optional.update(
      {{"result_url", "https://acme.example/done"}, {"url_lifetime_in_seconds", 600}});
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_email_template.welcome",
          .minimal = minimal,
          .full = every_optional,
          // An existing template is taken over: GET then PATCH, no POST.
          .minimal_writes =
              std::vector<ExpectedRequest>{
                  {"PATCH", "email-templates/Welcome_Email",
                   std::string(R"({"template":"Welcome_Email",)") + kBody +
                       R"("subject":"Welcome","syntax":"liquid","enabled":true})"}},
          .full_writes =
              std::vector<ExpectedRequest>{
                  {"PATCH", "email-templates/welcome_email",
                   R"({"resultUrl":"https://acme.example/done","urlLifetimeInSeconds":600})"}},
          // Nothing sent: the tenant keeps them.
          .removal_writes = std::vector<ExpectedRequest>{},
          .after_removal = [](Harness& harness) {
            auto held = management::EmailTemplateManager(harness.api()).Read("welcome_email");
            ASSERT_TRUE(held.ok()) << held.status().message();
            EXPECT_EQ(held->GetResultURL(), "https://acme.example/done");
            EXPECT_EQ(held->GetURLLifetimeInSeconds(), 600);
          }});
  // The capture copies the generated hook before the assignment overwrites it, so both run. The
  // seeded template has a result URL and a lifetime that the minimal configuration omits, so a
  // PATCH that cleared them would be noticed.
  test_case.steps.front().before = [created = test_case.steps.front().before](Harness& harness) {
    created(harness);
    management::EmailTemplate existing;
    existing.Template = "welcome_email";
    existing.Body = "old";
    existing.From = "old@acme.example";
    existing.Subject = "Old";
    existing.Syntax = "liquid";
    existing.ResultURL = "https://acme.example/welcomed";
    existing.URLLifetimeInSeconds = 3600;
    existing.Enabled = false;
    ASSERT_TRUE(management::EmailTemplateManager(harness.api()).Create(existing).ok());
  };
  test_case.steps.front().check = [&h, created = test_case.steps.front().check](const Json& state) {
    created(state);
    EXPECT_EQ(state["resources"][0]["id"], "welcome_email");
    EXPECT_EQ(Count(h, "GET", "/api/v2/email-templates/Welcome_Email"), 1);
    // The tenant's result URL and lifetime are kept.
    auto held = management::EmailTemplateManager(h.api()).Read("welcome_email");
    ASSERT_TRUE(held.ok()) << held.status().message();
    EXPECT_EQ(held->GetResultURL(), "https://acme.example/welcomed");
    EXPECT_EQ(held->GetURLLifetimeInSeconds(), 3600);
    const std::string log = h.ProviderLog();
    EXPECT_NE(log.find("[DEBUG] Template: {\n  \"template\": \"Welcome_Email\",\n"),
              std::string::npos)
        << log;
  };
  // Each step builds on the one before. In the second the name also changes from Welcome_Email to
  // welcome_email, yet only enabled is sent: case alone is no difference. The third expects its
  // two requests in that order, and the last is refused before any write.
  const std::vector<Step> own = {
      {.description = "only the subject is sent",
       .resources = Template("Welcome_Email", {{"subject", "Hello"}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "email-templates/welcome_email",
                                               R"({"subject":"Hello"})"}}},
      {.description = "switched off explicitly",
       .resources = Template("welcome_email", {{"subject", "Hello"}, {"enabled", false}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "email-templates/welcome_email",
                                               R"({"enabled":false})"}}},
      {.description = "another template: the old one is switched off, the new one created",
       .resources = Template("reset_email"),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "email-templates/welcome_email",
                R"({"template":"welcome_email","enabled":false})"},
               {"POST", "email-templates",
                std::string(R"({"template":"reset_email",)") + kBody +
                    R"("subject":"Welcome","syntax":"liquid","enabled":true})"}},
       .check =
           [&h](const Json& state) {
             EXPECT_EQ(state["resources"][0]["id"], "reset_email");
             EXPECT_EQ(Count(h, "GET", "/api/v2/email-templates/reset_email"), 1);
             // State now describes reset_email, so the old template has to be read from the
             // tenant.
             auto old = management::EmailTemplateManager(h.api()).Read("welcome_email");
             ASSERT_TRUE(old.ok()) << "the old template stays, switched off";
             EXPECT_FALSE(old->GetEnabled());
           }},
      {.description = "a bare word is not a template name",
       .resources = Template("welcome"),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "expected template to be one of [verify_email reset_email welcome_email "
                       "blocked_account stolen_credentials enrollment_email change_password "
                       "password_reset mfa_oob_code], got welcome"},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

TEST(EmailTemplateAcceptance, DeletingATemplateTheTenantDoesNotKnowSucceeds) {
  Harness h;
  h.WriteConfig(Template("verify_email"));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  // Added after the apply, so creation is unaffected. Destroy switches the template off with a
  // PATCH, which this rule answers with 404.
  ossel_emulator::FaultRule unknown;
  unknown.method = "PATCH";
  unknown.path = "/api/v2/email-templates/verify_email";
  unknown.status = 404;
  h.tenant().AddFault(unknown);
  const CommandResult destroy = h.CairnLite({"destroy"});
  EXPECT_EQ(destroy.exit_code, 0) << destroy.out << destroy.err;
  // The 404 is taken as already gone: the resource leaves the state instead of staying there to be
  // destroyed again.
  EXPECT_TRUE(h.State()["resources"].empty());
}

}  // namespace
}  // namespace acceptance
