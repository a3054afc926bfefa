// Adopting a live tenant: export writes a configuration and a state whose
// first plan is empty, and applying it sends nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "management/branding.h"
#include "management/client.h"
#include "management/client_grant.h"
#include "management/multi_factor.h"
#include "management/resource_server.h"
#include "management/rule.h"
#include "management/rule_config.h"

namespace acceptance {
namespace {

// A tenant built by hand: applications, an API, a grant between them,
// rules and rule settings; the worker is also granted the tenant's own
// Management API, and branding and multi-factor differ from a new tenant's.
void Seed(management::Management& api, const std::string& management_api) {
  management::ResourceServer server;
  server.Name = "Orders API";
  server.Identifier = "https://orders.example.com/api";
  server.Scopes = {{std::string("read:orders"), std::string("Read orders")},
                   {std::string("write:orders"), std::string("Change orders")}};
  ASSERT_TRUE(management::ResourceServerManager(api).Create(server).ok());
  management::Client spa;
  spa.Name = "Storefront";
  spa.AppType = "spa";
  spa.Callbacks = {"https://shop.example.com/callback"};
  ASSERT_TRUE(management::ClientManager(api).Create(spa).ok());
  management::Client worker;
  worker.Name = "Nightly worker";
  worker.AppType = "non_interactive";
  ASSERT_TRUE(management::ClientManager(api).Create(worker).ok());
  for (const auto* client : {&spa, &worker}) {
    management::ClientGrant grant;
    grant.ClientID = client->GetClientID();
    grant.Audience = server.GetIdentifier();
    grant.Scope = management::wire::List<management::wire::Any>{"read:orders"};
    ASSERT_TRUE(management::ClientGrantManager(api).Create(grant).ok());
  }
  for (const char* name : {"greet users", "audit logins", "Greet Users"}) {
    management::Rule rule;
    rule.Name = name;
    rule.Script = "function (u, c, cb) { cb(null, u, c); }";
    ASSERT_TRUE(management::RuleManager(api).Create(rule).ok());
  }
  management::RuleConfig setting;
  setting.Value = "channel-7";
  ASSERT_TRUE(management::RuleConfigManager(api).Upsert("AUDIT_CHANNEL", setting).ok());

  management::ClientGrant deploy;
  deploy.ClientID = worker.GetClientID();
  deploy.Audience = management_api;
  deploy.Scope = management::wire::List<management::wire::Any>{"read:clients"};
  ASSERT_TRUE(management::ClientGrantManager(api).Create(deploy).ok());
  management::Branding branding;
  branding.Colors = management::BrandingColors{"#112233", std::nullopt};
  branding.LogoURL = "https://shop.example.com/logo.png";
  ASSERT_TRUE(management::BrandingManager(api).Update(branding).ok());
  const management::GuardianManager guardian(api);
  ASSERT_TRUE(guardian.MultiFactor.OTP.Enable(true).ok());
  management::MultiFactorProviderTwilio twilio;
  twilio.From = "+15551234567";
  twilio.AuthToken = "twilio-token-in-tenant";
  ASSERT_TRUE(guardian.MultiFactor.SMS.UpdateTwilio(twilio).ok());
}

TEST(Export, FirstPlanIsEmptyAndApplySendsNothing) {
  Harness h;
  const std::string management_api = "https://" + h.tenant().domain() + "/api/v2/";
  Seed(h.api(), management_api);
  std::filesystem::remove(h.dir() + "/main.cairn.json");

  const CommandResult exported = h.CairnLite({"export"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_NE(exported.out.find("ossel_rule_config.audit_channel.value"), std::string::npos)
      << "the secret the tenant never returns is listed to fill in:\n"
      << exported.out;
  const Json state = h.State();
  // Ten objects, and the settings, prompts, branding and multi-factor
  // settings every tenant has; not the tenant's own Management API.
  EXPECT_EQ(state["resources"].size(), 14u) << state.dump(2);

  const Json written = [&] {
    std::ifstream in(h.dir() + "/main.cairn.json");
    return Json::parse(in);
  }();
  const Json& resources = written["resource"];
  EXPECT_TRUE(resources["ossel_rule"].contains("greet_users"));
  EXPECT_TRUE(resources["ossel_rule"].contains("greet_users_2")) << "names stay unique";
  EXPECT_EQ(resources["ossel_client_grant"]["storefront_orders_api"]["client_id"],
            "${ossel_client.storefront.client_id}");
  EXPECT_EQ(resources["ossel_client_grant"]["storefront_orders_api"]["audience"],
            "${ossel_resource_server.orders_api.identifier}");
  EXPECT_EQ(resources["ossel_rule_config"]["audit_channel"]["value"], "") << "no secret copied";
  EXPECT_EQ(written.dump().find("channel-7"), std::string::npos);
  EXPECT_EQ(resources["ossel_client"].size(), 2u);
  EXPECT_EQ(resources["ossel_resource_server"].size(), 1u) << "the system API is left out";
  int grants_to_management_api = 0;
  for (const auto& [name, grant] : resources["ossel_client_grant"].items()) {
    if (grant["audience"] == management_api) ++grants_to_management_api;
  }
  EXPECT_EQ(grants_to_management_api, 1) << "a grant to the system API names it as text:\n"
                                         << resources["ossel_client_grant"].dump(2);
  EXPECT_EQ(state.dump().find("twilio-token-in-tenant"), std::string::npos);
  EXPECT_TRUE(resources["ossel_branding"].is_object());
  EXPECT_TRUE(resources["ossel_guardian"].is_object());

  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
  h.tenant().ClearJournal();
  const CommandResult apply = h.CairnLite({"apply"});
  EXPECT_EQ(apply.exit_code, 0) << apply.err;
  EXPECT_TRUE(h.Writes().empty()) << "apply after export sends no write request";

  const CommandResult again = h.CairnLite({"export"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("pass --force"), std::string::npos) << again.err;
  const CommandResult forced = h.CairnLite({"export", "--force", "--types", "ossel_rule"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(h.State()["resources"].size(), 3u);
}

}  // namespace
}  // namespace acceptance
