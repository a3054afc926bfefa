// Planning of e-mail templates and custom domains: letter case alone is no
// difference, another template name or domain is a replacement, values the
// checks refuse never reach the tenant, and values go out as written.
#include <gtest/gtest.h>
#include <string>

#include "management/custom_domain.h"
#include "management/email_template.h"
#include "management/wire.h"
#include "ossel/resource_ossel_custom_domain.h"
#include "ossel/resource_ossel_email_template.h"
#include "planned_apply.h"

namespace ossel {
namespace {

using nlohmann::json;

// Fixed values for every field except the name, so two results differ in their name alone until a
// case edits one, as the subject case does.
json Template(const std::string& name) {
  return {{"template", name}, {"body", "<p>hi</p>"}, {"from", "me@example.com"},
          {"subject", "Hi"},  {"syntax", "liquid"},  {"enabled", true}};
}

json Domain(const std::string& domain, const std::string& type, const std::string& method) {
  return {{"domain", domain}, {"type", type}, {"verification_method", method}};
}

// One planning case for Check. An empty action selects the refusal path, where outcome is compared
// with the summary of the first diagnostic. Otherwise action is the planned action and outcome is
// the encoded body without its final line break.
struct PlanCase {
  const char* what;
  json prior;  // null: create
  json config;
  const char* action;   // empty when validation must fail
  std::string outcome;  // the body sent, or the validation message
};

// Runs one case for either resource type. The caller passes body, which builds and encodes the
// request, so this helper needs to know no record type. A refused case returns before body is
// called, so nothing is ever built from a refused configuration.
void Check(const framework::Resource& resource, const std::string& type, const PlanCase& c,
           const std::function<std::string(const framework::ResourceData&)>& body) {
  SCOPED_TRACE(c.what);
  if (std::string(c.action).empty()) {
    const auto plan = test_support::PlanOnly(resource, type, c.prior, c.config);
    // front() below needs at least one diagnostic. A failure here leaves only this function, so
    // the caller's loop still goes on to the next case.
    ASSERT_FALSE(plan.diagnostics.empty());
    EXPECT_EQ(plan.diagnostics.front().summary, c.outcome);
    return;
  }
  const auto planned = test_support::PlanThenApply(resource, type, c.prior, c.config);
  EXPECT_EQ(planned.plan.action, c.action);
  // The body is built for a no-op as well and must then be "{}", which shows that the builder
  // sends nothing on its own when nothing changed.
  EXPECT_EQ(body(planned.data), c.outcome);
}

// The recorded state has a result URL and a lifetime that no configuration here writes, so each
// case planned against it also shows that leaving them out neither plans a change nor puts them in
// a body.
TEST(EmailTemplatePlanTest, CaseRenameAndChangedValues) {
  json recorded = Template("welcome_email");
  recorded["result_url"] = "https://app.example/welcome";
  recorded["url_lifetime_in_seconds"] = 3600;
  json subject = Template("welcome_email");
  subject["subject"] = "Welcome";
  const PlanCase cases[] = {
      {"create sends the name as written", nullptr, Template("Welcome_Email"), "create",
       R"({"template":"Welcome_Email","body":"\u003cp\u003ehi\u003c/p\u003e",)"
       R"("from":"me@example.com","subject":"Hi","syntax":"liquid","enabled":true})"},
      {"only letter case differs", recorded, Template("WELCOME_EMAIL"), "no-op", "{}"},
      {"the tenant's result URL and lifetime are kept", recorded, Template("welcome_email"),
       "no-op", "{}"},
      {"only the subject changed", recorded, subject, "update", R"({"subject":"Welcome"})"},
      {"another template replaces", recorded, Template("reset_email"), "replace",
       R"({"template":"reset_email","body":"\u003cp\u003ehi\u003c/p\u003e",)"
       R"("from":"me@example.com","subject":"Hi","syntax":"liquid","enabled":true})"},
      {"an unknown name", nullptr, Template("welcome"), "",
       "expected template to be one of [verify_email reset_email welcome_email blocked_account "
       "stolen_credentials enrollment_email change_password password_reset mfa_oob_code], got "
       "welcome"},
  };
  // Static, so the schema outlives each planned ResourceData, which refers to it.
  static const framework::Resource resource = newEmailTemplate();
  for (const auto& c : cases) {
    Check(resource, "ossel_email_template", c, [](const framework::ResourceData& d) {
      const std::string encoded = management::wire::Encode(buildEmailTemplate(d));
      // Encode ends its text with a line break. Dropping that last character lets the expected
      // bodies be written as plain JSON.
      return encoded.substr(0, encoded.size() - 1);
    });
  }
}

// Both kinds of refusal come from the lists of allowed values: cname and own_certs are in neither
// list, while Self_Managed_Certs and TXT match an entry once case is ignored.
TEST(CustomDomainPlanTest, CaseReplacementAndRefusedValues) {
  json recorded = Domain("login.example.com", "self_managed_certs", "txt");
  // No configuration below writes status or primary, so the no-op cases also show that these
  // recorded values plan no change when left out.
  recorded["status"] = "pending_verification";
  recorded["primary"] = false;
  // A changed domain or certificate type plans a replacement, and its body carries the unchanged
  // fields too. The method is optional: left out on create, its key is missing from the body, and
  // left out against a recorded txt it plans nothing.
  const PlanCase cases[] = {
      {"sent in the case written", nullptr,
       Domain("Login.Example.com", "Self_Managed_Certs", "TXT"), "create",
       R"({"domain":"Login.Example.com","type":"Self_Managed_Certs","verification_method":"TXT"})"},
      {"only letter case differs", recorded,
       Domain("login.example.com", "SELF_MANAGED_CERTS", "Txt"), "no-op", "{}"},
      {"another domain replaces", recorded, Domain("id.example.com", "self_managed_certs", "txt"),
       "replace",
       R"({"domain":"id.example.com","type":"self_managed_certs","verification_method":"txt"})"},
      {"another certificate type replaces", recorded,
       Domain("login.example.com", "ossel_managed_certs", "txt"), "replace",
       R"({"domain":"login.example.com","type":"ossel_managed_certs","verification_method":"txt"})"},
      {"a method left out is not sent: the tenant picks it",
       nullptr,
       {{"domain", "login.example.com"}, {"type", "self_managed_certs"}},
       "create",
       R"({"domain":"login.example.com","type":"self_managed_certs"})"},
      {"a method left out later keeps the recorded one",
       recorded,
       {{"domain", "login.example.com"}, {"type", "self_managed_certs"}},
       "no-op",
       "{}"},
      {"cname is refused", nullptr, Domain("login.example.com", "self_managed_certs", "cname"), "",
       "expected verification_method to be one of [txt], got cname"},
      {"an unknown type is refused", nullptr, Domain("login.example.com", "own_certs", "txt"), "",
       "expected type to be one of [ossel_managed_certs self_managed_certs], got own_certs"},
  };
  static const framework::Resource resource = newCustomDomain();
  for (const auto& c : cases) {
    Check(resource, "ossel_custom_domain", c, [](const framework::ResourceData& d) {
      const std::string encoded = management::wire::Encode(buildCustomDomain(d));
      return encoded.substr(0, encoded.size() - 1);
    });
  }
}

}  // namespace
}  // namespace ossel
