// What ossel_email sends: the credentials entry without empty texts or a
// zero port, changed values only on update, and a new secret replacing the
// provider.
#include <gtest/gtest.h>
#include <string>

#include "management/email.h"
#include "management/wire.h"
#include "ossel/resource_ossel_email.h"
#include "planned_apply.h"

namespace ossel {
namespace {

using nlohmann::json;

// Compares the exact JSON text sent for ossel_email. The first test encodes credentials entries
// directly; the second plans a configuration against recorded attributes, applies the plan to get
// resource data, and encodes the body built from that. Config and Recorded supply the two sides of
// the plan, and each case changes one value of a copy. The key order in the expected texts
// matters, because the comparison is on text and not on parsed JSON.
TEST(EmailCredentialsTest, EmptyTextsAndAZeroPortStayOut) {
  const struct {
    json entry;
    const char* body;
  } cases[] = {
      {{{"api_user", ""}, {"api_key", "k"}, {"smtp_port", 0}, {"region", "eu"}},
       R"({"api_key":"k","region":"eu"})"},
      {{{"smtp_host", "h"}, {"smtp_port", 587}, {"smtp_user", "u"}, {"smtp_pass", "p"}},
       R"({"smtp_host":"h","smtp_port":587,"smtp_user":"u","smtp_pass":"p"})"},
      {{{"access_key_id", "A"}, {"secret_access_key", "S"}, {"region", "r"}, {"domain", ""}},
       R"({"accessKeyId":"A","secretAccessKey":"S","region":"r"})"},
      {{{"api_user", "u"}, {"domain", "mg.example"}}, R"({"api_user":"u","domain":"mg.example"})"},
      {json::object(), "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    // Encode ends its text with a newline, which the expected bodies leave out for readability.
    EXPECT_EQ(management::wire::Encode(buildEmailCredentials(c.entry)), std::string(c.body) + "\n");
  }
}

// Built on first use and kept for the whole run, so the returned reference stays valid.
const framework::Resource& EmailType() {
  static const framework::Resource resource = newEmail();
  return resource;
}

json Config() {
  return {{"name", "mailgun"},
          {"default_from_address", "no-reply@example.com"},
          {"credentials", {{{"api_key", "k1"}, {"domain", "mg.example"}, {"region", "eu"}}}}};
}

// What the read after a create recorded: the tenant switched it on.
json Recorded() {
  json recorded = Config();
  recorded["enabled"] = true;
  return recorded;
}

TEST(EmailBuildTest, UpdatesSendChangesAndANewSecretReplaces) {
  json other_sender = Config();
  other_sender["default_from_address"] = "mail@example.com";
  json other_region = Config();
  // The credentials are a list with a single entry, hence the index 0.
  other_region["credentials"][0]["region"] = "us";
  json new_key = Config();
  new_key["credentials"][0]["api_key"] = "k2";
  json switched_off = Config();
  switched_off["enabled"] = false;
  // A null prior plans a create. The update rows show that top-level values are sent one by one,
  // but credentials as a unit: changing the region from eu to us also sends the unchanged api_key
  // and domain. A replace sends the full body, like a create.
  const struct {
    const char* what;
    json prior;
    json config;
    const char* action;
    const char* body;
  } cases[] = {
      {"create without enabled", nullptr, Config(), "create",
       R"({"name":"mailgun","default_from_address":"no-reply@example.com",)"
       R"("credentials":{"api_key":"k1","region":"eu","domain":"mg.example"}})"},
      {"enabled left out keeps the tenant's", Recorded(), Config(), "no-op", "{}"},
      {"only the sender changed", Recorded(), other_sender, "update",
       R"({"default_from_address":"mail@example.com"})"},
      {"a credential changed: the whole entry", Recorded(), other_region, "update",
       R"({"credentials":{"api_key":"k1","region":"us","domain":"mg.example"}})"},
      {"switched off", Recorded(), switched_off, "update", R"({"enabled":false})"},
      {"a new secret replaces the provider", Recorded(), new_key, "replace",
       R"({"name":"mailgun","default_from_address":"no-reply@example.com",)"
       R"("credentials":{"api_key":"k2","region":"eu","domain":"mg.example"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto planned = test_support::PlanThenApply(EmailType(), "ossel_email", c.prior, c.config);
    EXPECT_EQ(planned.plan.action, c.action);
    // For the no-op case the body is an empty object: enabled is true in the prior and absent from
    // the configuration, which does not count as a change.
    EXPECT_EQ(management::wire::Encode(buildEmail(planned.data)), std::string(c.body) + "\n");
  }
}

}  // namespace
}  // namespace ossel
