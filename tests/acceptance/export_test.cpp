// Adopting a live tenant: export writes a configuration and a state whose
// first plan is empty, and applying it sends nothing.
#include <gtest/gtest.h>

#include <any>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

#include "harness.h"
#include "management/branding.h"
#include "management/client.h"
#include "management/client_grant.h"
#include "management/connection.h"
#include "management/multi_factor.h"
#include "management/resource_server.h"
#include "management/rule.h"
#include "management/rule_config.h"
#include "management/tenant.h"
#include "ossel/type_table.h"

namespace acceptance {
namespace {

// A tenant built by hand: applications, an API, a grant between them,
// rules and rule settings; the worker is also granted the tenant's own
// Management API, and branding and multi-factor differ from a new tenant's.
// `made` counts the objects it adds.
void Seed(management::Management& api, const std::string& management_api, std::size_t& made) {
  // An ASSERT_ that fails in here returns from Seed alone and not from the test that called it, so
  // a count of objects is handed back through `made` rather than returned: ASSERT_ needs a void
  // function.
  management::ResourceServer server;
  server.Name = "Orders API";
  server.Identifier = "https://orders.example.com/api";
  server.Scopes = {{std::string("read:orders"), std::string("Read orders")},
                   {std::string("write:orders"), std::string("Change orders")}};
  ASSERT_TRUE(management::ResourceServerManager(api).Create(server).ok());
  // The count goes up only after a create has succeeded. A full run makes it 10: one API, two
  // applications, two grants to the Orders API, three rules, one rule setting and one grant to the
  // Management API. An object added here needs its own increment, or the comparison with the size
  // of the exported state breaks.
  ++made;
  management::Client spa;
  spa.Name = "Storefront";
  spa.AppType = "spa";
  spa.Callbacks = {"https://shop.example.com/callback"};
  ASSERT_TRUE(management::ClientManager(api).Create(spa).ok());
  ++made;
  management::Client worker;
  worker.Name = "Nightly worker";
  worker.AppType = "non_interactive";
  ASSERT_TRUE(management::ClientManager(api).Create(worker).ok());
  ++made;
  // Both applications must be created before this loop. Nothing here sets their ClientID by hand;
  // it is read back from the very objects that were passed to Create.
  for (const auto* client : {&spa, &worker}) {
    management::ClientGrant grant;
    grant.ClientID = client->GetClientID();
    grant.Audience = server.GetIdentifier();
    grant.Scope = management::wire::List<management::wire::Any>{"read:orders"};
    ASSERT_TRUE(management::ClientGrantManager(api).Create(grant).ok());
    ++made;
  }
  // The first and last names differ only in case, so both come down to the same configuration
  // name. The test relies on this clash: it expects greet_users for one and greet_users_2 for the
  // other.
  for (const char* name : {"greet users", "audit logins", "Greet Users"}) {
    management::Rule rule;
    rule.Name = name;
    rule.Script = "function (u, c, cb) { cb(null, u, c); }";
    ASSERT_TRUE(management::RuleManager(api).Create(rule).ok());
    ++made;
  }
  // The key is given in upper case and the export is expected to name it audit_channel. The value
  // is a marker the test searches for, so it must not turn up in the configuration for another
  // reason.
  management::RuleConfig setting;
  setting.Value = "channel-7";
  ASSERT_TRUE(management::RuleConfigManager(api).Upsert("AUDIT_CHANNEL", setting).ok());
  ++made;

  // The worker already has a grant to the Orders API. A second one with another audience shows
  // that grants of one application get separate names, built from the application and the API
  // together.
  management::ClientGrant deploy;
  deploy.ClientID = worker.GetClientID();
  deploy.Audience = management_api;
  deploy.Scope = management::wire::List<management::wire::Any>{"read:clients"};
  ASSERT_TRUE(management::ClientGrantManager(api).Create(deploy).ok());
  ++made;
  // From here on `made` stays as it is. These calls change singletons that ListedInNewTenant has
  // already counted, so an increment would count them twice.
  management::Branding branding;
  branding.Colors = management::BrandingColors{"#112233", std::nullopt};
  branding.LogoURL = "https://shop.example.com/logo.png";
  ASSERT_TRUE(management::BrandingManager(api).Update(branding).ok());
  const management::GuardianManager guardian(api);
  ASSERT_TRUE(guardian.MultiFactor.OTP.Enable(true).ok());
  management::MultiFactorProviderTwilio twilio;
  twilio.From = "+15551234567";
  // Another marker: the test looks for this text in the exported state and must not find it.
  twilio.AuthToken = "twilio-token-in-tenant";
  ASSERT_TRUE(guardian.MultiFactor.SMS.UpdateTwilio(twilio).ok());
}

// What the type table's listers find in a tenant nothing has been added to:
// the singletons and the connections every tenant has.
std::size_t ListedInNewTenant(management::Management& api) {
  // The deleter does nothing because the caller keeps ownership of `api`; an ordinary shared_ptr
  // would delete it when `meta` goes away. A std::any gives its content back only under the exact
  // stored type, so the shared_ptr type is spelled out here.
  const std::any meta = std::shared_ptr<management::Management>(&api, [](auto*) {});
  std::size_t listed = 0;
  for (const ossel::TypeRow& row : ossel::TypeTable()) {
    // A type without a lister cannot be enumerated and adds nothing to the count.
    if (row.lister == nullptr) continue;
    auto ids = row.lister(meta);
    EXPECT_TRUE(ids.ok()) << row.name << ": " << ids.status().message();
    // A lister that fails is recorded as a test failure and skipped, and the remaining types are
    // still counted. ASSERT_ could not be used, as this function returns a value.
    if (ids.ok()) listed += ids->size();
  }
  return listed;
}

// The steps share one directory and one tenant, so their order matters: count, seed, export,
// compare, plan, apply, then export again over the files of the first export. The later exports
// replace those files, which is why the checks on the first one work from copies held in memory.
TEST(Export, FirstPlanIsEmptyAndApplySendsNothing) {
  Harness h;
  const std::string management_api = "https://" + h.tenant().domain() + "/api/v2/";
  // Counted before Seed runs. Afterwards the listers would also find the seeded objects, and the
  // sum of both counts would include them twice.
  const std::size_t every_tenant = ListedInNewTenant(h.api());
  std::size_t seeded = 0;
  Seed(h.api(), management_api, seeded);
  // An export into a directory that already holds one is refused without --force, as the rerun
  // further down shows, so a configuration in the way is removed first. Removing a file that does
  // not exist is not an error.
  std::filesystem::remove(h.dir() + "/main.cairn.json");

  const CommandResult exported = h.CairnLite({"export"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_NE(exported.out.find("ossel_rule_config.audit_channel.value"), std::string::npos)
      << "the secret the tenant never returns is listed to fill in:\n"
      << exported.out;
  const Json state = h.State();
  // What was seeded, and what every tenant has (its connections and
  // singletons); not the tenant's own Management API.
  EXPECT_EQ(state["resources"].size(), seeded + every_tenant) << state.dump(2);

  // Read inside a lambda so that the stream is closed at once and the result can be const. This
  // parse throws on malformed text, unlike the ReadJson helper below, which returns a discarded
  // value.
  const Json written = [&] {
    std::ifstream in(h.dir() + "/main.cairn.json");
    return Json::parse(in);
  }();
  const Json& resources = written["resource"];
  EXPECT_TRUE(resources["ossel_rule"].contains("greet_users"));
  EXPECT_TRUE(resources["ossel_rule"].contains("greet_users_2")) << "names stay unique";
  // The grant's name joins the names of the application and the API, "Storefront" and "Orders API"
  // giving storefront_orders_api. Its ids must come out as references, because a literal client id
  // would mean nothing in another tenant.
  EXPECT_EQ(resources["ossel_client_grant"]["storefront_orders_api"]["client_id"],
            "${ossel_client.storefront.client_id}");
  EXPECT_EQ(resources["ossel_client_grant"]["storefront_orders_api"]["audience"],
            "${ossel_resource_server.orders_api.identifier}");
  EXPECT_EQ(resources["ossel_rule_config"]["audit_channel"]["value"], "") << "no secret copied";
  EXPECT_FALSE(written.contains("variable")) << "an export writes literal values";
  // Searching the dumped text covers the whole configuration, so the value is caught under
  // whatever attribute it might appear.
  EXPECT_EQ(written.dump().find("channel-7"), std::string::npos);
  EXPECT_EQ(resources["ossel_client"].size(), 2u);
  EXPECT_EQ(resources["ossel_resource_server"].size(), 1u) << "the system API is left out";
  // A grant to the system API refers to it through the tenant's data
  // source, so that a copy's grant names the copy's own API; it is named
  // after the API's name, as no id of it is the same in another tenant.
  EXPECT_EQ(resources["ossel_client_grant"]["nightly_worker_ossel_management_api"]["audience"],
            "${data.ossel_tenant.tenant.management_api_identifier}")
      << resources["ossel_client_grant"].dump(2);
  // Compared whole, so a second data source, or an attribute inside this one, fails the test too.
  EXPECT_EQ(written["data"], (Json{{"ossel_tenant", {{"tenant", Json::object()}}}}));
  EXPECT_EQ(written.dump().find(management_api), std::string::npos);
  EXPECT_EQ(state.dump().find("twilio-token-in-tenant"), std::string::npos);
  EXPECT_TRUE(resources["ossel_branding"].is_object());
  EXPECT_TRUE(resources["ossel_guardian"].is_object());

  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
  // Seeding has already sent writes to this tenant. The journal is emptied right before the apply
  // so that the writes examined afterwards are those of the apply alone.
  h.tenant().ClearJournal();
  const CommandResult apply = h.CairnLite({"apply"});
  EXPECT_EQ(apply.exit_code, 0) << apply.err;
  EXPECT_TRUE(h.Writes().empty()) << "apply after export sends no write request";

  const CommandResult again = h.CairnLite({"export"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("pass --force"), std::string::npos) << again.err;
  // The state is replaced and not merged: after an export limited to rules it holds just the three
  // seeded rules, with nothing left over from the full export before it.
  const CommandResult forced = h.CairnLite({"export", "--force", "--types", "ossel_rule"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(h.State()["resources"].size(), 3u);

  // Grants alone keep the names of the applications and APIs they join.
  const CommandResult grants = h.CairnLite({"export", "--force", "--types", "ossel_client_grant"});
  ASSERT_EQ(grants.exit_code, 0) << grants.err;
  std::ifstream in(h.dir() + "/main.cairn.json");
  const Json alone = Json::parse(in);
  // `resources` still refers to the first, full export, while `alone` is what the limited one has
  // just written. The limited export holds no application or API blocks to take names from, yet a
  // grant must still be called storefront_orders_api, as before.
  std::vector<std::string> names, names_alone;
  for (const auto& [name, grant] : resources["ossel_client_grant"].items()) names.push_back(name);
  for (const auto& [name, grant] : alone["resource"]["ossel_client_grant"].items()) {
    names_alone.push_back(name);
  }
  EXPECT_EQ(names_alone, names);
}

// With exceptions switched off, a missing or malformed file gives a discarded value in place of a
// throw.
Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return Json::parse(in, nullptr, false);
}

// Commands of each harness trust that harness's tenant, whichever started last.
CommandResult RunIn(Harness& h, std::vector<std::string> args) {
  // The variable goes to the single command and not into the test's own environment, since two
  // harnesses are alive at once in the copy test and each needs its own certificate file.
  return h.CairnLite(std::move(args), {"SSL_CERT_FILE=" + h.tenant().ca_path()});
}

// Settings that differ from what a fresh tenant fills by itself.
Json SeedConfig() {
  // The result is the content of "resource": type, then name, then body. Braces decide the shape:
  // a list made up of key and value pairs becomes an object, and one more pair of braces around it
  // makes an array holding that object. So "scopes" is an array with one object, and the blocks
  // below are reached through index 0.
  return {
      {"ossel_resource_server",
       {{"orders",
         {{"name", "Orders API"},
          {"identifier", "https://orders.example.com/api"},
          {"signing_alg", "RS256"},
          {"token_lifetime", 7200},
          {"allow_offline_access", true},
          {"scopes", {{{"value", "read:orders"}, {"description", "Read orders"}}}}}}}},
      {"ossel_client",
       {{"shop",
         {{"name", "Storefront"},
          {"app_type", "spa"},
          {"callbacks", {"https://shop.example.com/callback"}},
          {"is_first_party", false},
          {"token_endpoint_auth_method", "none"}}}}},
      {"ossel_client_grant",
       {{"shop_orders",
         {{"client_id", "${ossel_client.shop.client_id}"},
          {"audience", "${ossel_resource_server.orders.identifier}"},
          {"scope", {"read:orders"}}}}}},
      {"ossel_connection",
       {{"shoppers",
         {{"name", "shoppers"},
          {"strategy", "ossel"},
          {"enabled_clients", {"${ossel_client.shop.client_id}"}}}}}},
      {"ossel_role",
       {{"clerk",
         {{"name", "clerk"},
          {"description", "Handles orders"},
          {"permissions",
           {{{"name", "read:orders"},
             {"resource_server_identifier", "${ossel_resource_server.orders.identifier}"}}}}}}}},
      {"ossel_user",
       {{"ada",
         {{"connection_name", "${ossel_connection.shoppers.name}"},
          {"email", "ada@example.com"},
          {"password", "Correct-Horse-9"},
          {"roles", {"${ossel_role.clerk.id}"}}}}}},
      {"ossel_rule",
       {{"audit",
         {{"name", "audit logins"},
          {"script", "function (u, c, cb) { cb(null, u, c); }"},
          {"enabled", false},
          {"order", 7}}}}},
      {"ossel_tenant",
       {{"settings",
         {{"friendly_name", "Acme Shop"},
          {"session_lifetime", 48},
          {"default_audience", "${ossel_resource_server.orders.identifier}"},
          {"default_directory", "${ossel_connection.shoppers.name}"}}}}},
  };
}

// Secrets the tenant never returns, where the export lists them to fill in.
const struct {
  // The path as the export prints it, with the name the export chooses and not the one used in the
  // seed: the connection seeded as "google" is listed as google_social, after its name
  // "google-social".
  const char* listed;
  // The value as seeded. Each is distinct, so a match in some text points to one row. The copy
  // test uses a row three times: the value must be missing from A's export, is filled in for B,
  // and must then appear in what B is sent. A row and its seeded block have to agree.
  const char* value;
} kSecrets[] = {
    {"ossel_user.ada_example_com.password", "Correct-Horse-9"},
    {"ossel_connection.google_social.options.0.client_secret", "google-secret-1"},
    {"ossel_connection.partners.options.0.client_secret", "oauth-secret-2"},
    {"ossel_connection.github.options.0.client_secret", "github-secret-8"},
    {"ossel_connection.texts.options.0.twilio_token", "sms-twilio-token-3"},
    {"ossel_guardian.guardian.sms.0.twilio.0.auth_token", "guardian-auth-token-4"},
    {"ossel_guardian.guardian.push.0.amazon_sns.0.aws_secret_access_key", "aws-secret-key-5"},
    {"ossel_email.sendgrid.credentials.0.api_key", "sendgrid-key-6"},
};

// The blocks of applications, connections and tenant singletons, set apart
// from what a fresh tenant fills, and a secret in each place one can be.
void AddBlocks(Json& seed) {
  // `seed` must already be the result of SeedConfig: some assignments here add new resources,
  // others extend resources made there, such as "shoppers" and "settings".
  seed["ossel_client"]["portal"] = {
      {"name", "Partner portal"},
      {"app_type", "regular_web"},
      {"addons",
       {{{"samlp",
          {{{"audience", "urn:partners"},
            {"recipient", "https://partners.example.com/saml"},
            {"lifetime_in_seconds", 600},
            {"signature_algorithm", "rsa-sha256"},
            {"mappings", {{"email", "http://schemas.example.com/email"}}}}}}}}},
      {"jwt_configuration", {{{"alg", "RS256"}, {"lifetime_in_seconds", 1800}}}},
      {"mobile",
       {{{"ios", {{{"team_id", "ABCDE12345"}, {"app_bundle_identifier", "com.example.p"}}}}}}},
      {"refresh_token",
       {{{"rotation_type", "rotating"},
         {"expiration_type", "expiring"},
         {"leeway", 15},
         {"token_lifetime", 86400},
         {"idle_token_lifetime", 3600}}}}};
  seed["ossel_connection"]["shoppers"]["options"] = {
      {{"password_policy", "excellent"},
       {"brute_force_protection", false},
       {"password_history", {{{"enable", true}, {"size", 5}}}},
       {"mfa", {{{"active", true}, {"return_enroll_settings", false}}}}}};
  // It shares the strategy of the google-oauth2 connection that every tenant starts with but has a
  // different name, so the export has to keep the two apart, as google_social and google_oauth2.
  seed["ossel_connection"]["google"] = {{"name", "google-social"},
                                        {"strategy", "google-oauth2"},
                                        {"options",
                                         {{{"client_id", "g-client.apps"},
                                           {"client_secret", "google-secret-1"},
                                           {"scopes", {"email", "profile"}}}}}};
  seed["ossel_connection"]["github"] = {
      {"name", "github"},
      {"strategy", "github"},
      {"options", {{{"client_id", "gh-client"}, {"client_secret", "github-secret-8"}}}}};
  // SAML settings the tenant defaults otherwise, turned off.
  seed["ossel_client"]["legacy"] = {{"name", "Legacy SAML"},
                                    {"app_type", "regular_web"},
                                    {"addons",
                                     {{{"samlp",
                                        {{{"audience", "urn:legacy"},
                                          {"create_upn_claim", false},
                                          {"map_identities", false},
                                          {"lifetime_in_seconds", 0}}}}}}}};
  // Several clients, whose ids (and so their listing) differ between tenants.
  seed["ossel_connection"]["shoppers"]["enabled_clients"] = {"${ossel_client.shop.client_id}",
                                                             "${ossel_client.portal.client_id}",
                                                             "${ossel_client.legacy.client_id}"};
  // This refers to a data source named "current", which `seed` cannot hold because it contains
  // resources only. The caller has to declare it under "data" beside them.
  seed["ossel_client_grant"]["shop_management"] = {
      {"client_id", "${ossel_client.shop.client_id}"},
      {"audience", "${data.ossel_tenant.current.management_api_identifier}"},
      {"scope", {"read:users"}}};
  seed["ossel_connection"]["partners"] = {
      {"name", "partners"},
      {"strategy", "oauth2"},
      {"options",
       {{{"client_id", "partners-client"},
         {"client_secret", "oauth-secret-2"},
         {"authorization_endpoint", "https://id.partners.example.com/authorize"},
         {"token_endpoint", "https://id.partners.example.com/token"},
         {"scopes", {"openid"}},
         {"scripts", {{"fetchUserProfile", "function (t, c, cb) { cb(null, {user_id: t}); }"}}}}}}};
  seed["ossel_connection"]["texts"] = {{"name", "texts"},
                                       {"strategy", "sms"},
                                       {"options",
                                        {{{"twilio_sid", "AC0123456789abcdef0123456789abcdef"},
                                          {"twilio_token", "sms-twilio-token-3"},
                                          {"from", "+15550001111"},
                                          {"syntax", "md_with_macros"},
                                          {"template", "Your code is @@password@@"}}}}};
  // The labels of the singletons, "look" and "mfa" here, do not survive the trip: the export names
  // them branding and guardian, and the tests look for them there.
  seed["ossel_branding"]["look"] = {
      {"colors", {{{"primary", "#112233"}, {"page_background", "#fafafa"}}}},
      {"logo_url", "https://shop.example.com/logo.png"}};
  // Push is disabled but still carries a secret, so the list of secrets to fill in has to include
  // settings that are switched off.
  seed["ossel_guardian"]["mfa"] = {{"otp", true},
                                   {"sms",
                                    {{{"enabled", true},
                                      {"enrollment_message", "Enrol with {{code}}"},
                                      {"verification_message", "Your code is {{code}}"},
                                      {"twilio",
                                       {{{"from", "+15551234567"},
                                         {"sid", "ACfedcba9876543210fedcba9876543210"},
                                         {"auth_token", "guardian-auth-token-4"}}}}}}},
                                   {"push",
                                    {{{"enabled", false},
                                      {"amazon_sns",
                                       {{{"aws_access_key_id", "AKIAEXAMPLE"},
                                         {"aws_secret_access_key", "aws-secret-key-5"},
                                         {"aws_region", "us-east-1"}}}}}}}};
  seed["ossel_email"]["mail"] = {{"name", "sendgrid"},
                                 {"default_from_address", "shop@example.com"},
                                 {"credentials", {{{"api_key", "sendgrid-key-6"}}}}};
  seed["ossel_tenant"]["settings"]["enabled_locales"] = {"en", "de"};
}

// Where a listed secret goes in the configuration: "TYPE.NAME.attr.0.attr".
Json::json_pointer ListedPointer(const std::string& listed) {
  // Each dot starts a new step: "ossel_email.sendgrid.credentials.0.api_key" becomes
  // "/ossel_email/sendgrid/credentials/0/api_key", relative to the "resource" object. At the last
  // piece find returns npos, substr takes the rest and the loop ends. Pieces are copied unescaped,
  // so they must not contain "/" or "~", which have a meaning in a JSON pointer.
  std::string pointer;
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t dot = listed.find('.', at);
    pointer += "/" + listed.substr(at, dot == std::string::npos ? dot : dot - at);
    at = dot == std::string::npos ? dot : dot + 1;
  }
  return Json::json_pointer(pointer);
}

// Returns the raw text because a comparison of parsed JSON would not notice a change in
// whitespace. A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A faithful copy: tenant A's export, applied to a new tenant B, makes a
// tenant whose export is the same configuration, byte for byte, and whose
// first plan of A's export is empty.
TEST(Export, AppliedToAnEmptyTenantCopiesIt) {
  Harness a;
  Json seed = SeedConfig();
  AddBlocks(seed);
  // The "data" part supplies the "current" tenant source that the shop_management grant refers to.
  a.WriteWholeConfig(
      {{"resource", seed}, {"data", {{"ossel_tenant", {{"current", Json::object()}}}}}});
  const CommandResult seeded = RunIn(a, {"apply"});
  ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
  // Pages as the tenant may hold them: an error page without html, a
  // change-password page that is only switched off.
  management::Tenant pages;
  // Set through the API after the apply, so the seed configuration knows nothing of these pages.
  // HTML is an explicit empty string here, while on the change-password page it is left unset; the
  // export is expected to write "html" as an empty string for both.
  pages.ErrorPage = management::TenantErrorPage{};
  pages.ErrorPage->HTML = "";
  pages.ErrorPage->ShowLogLink = true;
  pages.ErrorPage->URL = "https://shop.example.com/error";
  pages.ChangePassword = management::TenantChangePassword{};
  pages.ChangePassword->Enabled = false;
  ASSERT_TRUE(management::TenantManager(a.api()).Update(pages).ok());
  // Both files of the seeding run go, so the export starts from the tenant alone and has neither
  // the seed's names nor its secrets to draw on.
  std::filesystem::remove(a.dir() + "/main.cairn.json");
  std::filesystem::remove(a.dir() + "/cairn.state.json");
  const CommandResult exported = RunIn(a, {"export"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const Json from_a = ReadJson(a.dir() + "/main.cairn.json");
  const Json state_a = ReadJson(a.dir() + "/cairn.state.json");
  // The export validates, and its first plan is empty.
  const CommandResult first_plan = RunIn(a, {"plan", "--detailed-exitcode"});
  EXPECT_EQ(first_plan.exit_code, 0) << first_plan.out << first_plan.err;
  // Only the secrets each connection's strategy uses are listed.
  std::set<std::string> connection_secrets;
  // Listed secrets are lines indented by two spaces. rfind with position 0 tests only the start of
  // the line, and substr(2) drops the indent. If the output ends in a newline, the last pass reads
  // an empty line, which does not match.
  for (std::istringstream lines(exported.out); !lines.eof();) {
    std::string line;
    std::getline(lines, line);
    if (line.rfind("  ossel_connection.", 0) == 0) connection_secrets.insert(line.substr(2));
  }
  // Compared as a whole set, so a secret listed too many fails as well as one missing. The
  // attribute follows the strategy: twilio_token for sms, configuration for the tenant's own
  // database connections, client_secret for the others. Two of the entries belong to connections
  // the seed did not create.
  EXPECT_EQ(connection_secrets, (std::set<std::string>{
                                    "ossel_connection.github.options.0.client_secret",
                                    "ossel_connection.google_oauth2.options.0.client_secret",
                                    "ossel_connection.google_social.options.0.client_secret",
                                    "ossel_connection.partners.options.0.client_secret",
                                    "ossel_connection.shoppers.options.0.configuration",
                                    "ossel_connection.texts.options.0.twilio_token",
                                    "ossel_connection.username_password_authentication.options."
                                    "0.configuration",
                                }));
  for (const auto& secret : kSecrets) {
    // The indent before and the newline after make this match a complete line, so a longer path
    // that merely begins with the same text does not count.
    EXPECT_NE(exported.out.find(std::string("  ") + secret.listed + "\n"), std::string::npos)
        << "never read back, so listed to fill in: " << secret.listed << "\n"
        << exported.out;
    for (const std::string& text : {exported.out, from_a.dump(), state_a.dump()}) {
      EXPECT_EQ(text.find(secret.value), std::string::npos) << secret.value << " copied";
    }
    // The attribute must be absent altogether; even an empty string would count as a value here.
    EXPECT_FALSE(from_a["resource"].contains(ListedPointer(secret.listed)))
        << secret.listed << " must not hold a value that would be sent as the secret";
  }
  const Json& resources = from_a["resource"];
  // Pointers use the names the export derives, such as storefront for the seed's "shop". The
  // expected enabled_clients order also differs from the seed's: legacy_saml, partner_portal,
  // storefront, sorted by reference, since an order by id would change from one tenant to the
  // next.
  const struct {
    const char* pointer;
    Json expected;
  } carried[] = {
      {"/ossel_resource_server/orders_api/signing_alg", "RS256"},
      {"/ossel_resource_server/orders_api/token_lifetime", 7200},
      {"/ossel_client/storefront/is_first_party", false},
      {"/ossel_rule/audit_logins/enabled", false},
      {"/ossel_rule/audit_logins/order", 7},
      {"/ossel_tenant/acme_shop/friendly_name", "Acme Shop"},
      {"/ossel_tenant/acme_shop/session_lifetime", 48},
      {"/ossel_user/ada_example_com/connection_name", "${ossel_connection.shoppers.name}"},
      {"/ossel_user/ada_example_com/roles", {"${ossel_role.clerk.id}"}},
      {"/ossel_tenant/acme_shop/default_audience",
       "${ossel_resource_server.orders_api.identifier}"},
      {"/ossel_tenant/acme_shop/default_directory", "${ossel_connection.shoppers.name}"},
      {"/ossel_tenant/acme_shop/enabled_locales", {"en", "de"}},
      {"/ossel_client/partner_portal/addons/0/samlp/0/audience", "urn:partners"},
      {"/ossel_client/partner_portal/addons/0/samlp/0/lifetime_in_seconds", 600},
      {"/ossel_client/legacy_saml/addons/0/samlp/0/create_upn_claim", false},
      {"/ossel_client/legacy_saml/addons/0/samlp/0/map_identities", false},
      {"/ossel_client/legacy_saml/addons/0/samlp/0/lifetime_in_seconds", 0},
      {"/ossel_tenant/acme_shop/error_page",
       {{{"html", ""}, {"show_log_link", true}, {"url", "https://shop.example.com/error"}}}},
      {"/ossel_tenant/acme_shop/change_password", {{{"enabled", false}, {"html", ""}}}},
      {"/ossel_client_grant/storefront_ossel_management_api/audience",
       "${data.ossel_tenant.tenant.management_api_identifier}"},
      {"/ossel_connection/shoppers/enabled_clients",
       {"${ossel_client.legacy_saml.client_id}", "${ossel_client.partner_portal.client_id}",
        "${ossel_client.storefront.client_id}"}},
      {"/ossel_client/partner_portal/jwt_configuration/0/alg", "RS256"},
      {"/ossel_client/partner_portal/jwt_configuration/0/lifetime_in_seconds", 1800},
      {"/ossel_client/partner_portal/mobile/0/ios/0/team_id", "ABCDE12345"},
      {"/ossel_client/partner_portal/refresh_token/0/rotation_type", "rotating"},
      {"/ossel_connection/shoppers/options/0/password_policy", "excellent"},
      {"/ossel_connection/shoppers/options/0/brute_force_protection", false},
      {"/ossel_connection/shoppers/options/0/mfa/0/active", true},
      {"/ossel_connection/google_social/options/0/scopes", {"email", "profile"}},
      {"/ossel_connection/partners/options/0/token_endpoint",
       "https://id.partners.example.com/token"},
      {"/ossel_connection/partners/options/0/scripts/fetchUserProfile",
       "function (t, c, cb) { cb(null, {user_id: t}); }"},
      {"/ossel_branding/branding/colors/0/primary", "#112233"},
      {"/ossel_branding/branding/logo_url", "https://shop.example.com/logo.png"},
      {"/ossel_guardian/guardian/otp", true},
      {"/ossel_guardian/guardian/sms/0/enabled", true},
      {"/ossel_guardian/guardian/sms/0/enrollment_message", "Enrol with {{code}}"},
      {"/ossel_guardian/guardian/sms/0/twilio/0/from", "+15551234567"},
  };
  // Presence is asserted before the value is read, because `resources` is const and looking up a
  // missing path cannot create it.
  for (const auto& c : carried) {
    const Json::json_pointer at(c.pointer);
    ASSERT_TRUE(resources.contains(at)) << c.pointer << " in " << resources.dump(2);
    EXPECT_EQ(resources[at], c.expected) << c.pointer;
  }
  EXPECT_FALSE(resources["ossel_user"]["ada_example_com"].contains("user_id"))
      << "ids belong to the tenant that made them";
  EXPECT_FALSE(resources["ossel_role"]["clerk"].contains("role_id"));

  Harness b;
  // Each listed secret filled in, as a user would.
  Json filled = from_a;
  // Works on a copy, as `from_a` is needed unchanged for the final comparison. The loop above
  // found these attributes absent; assigning through a pointer on a non-const value adds them.
  for (const auto& secret : kSecrets) {
    filled["resource"][ListedPointer(secret.listed)] = secret.value;
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next command reads it.
  std::ofstream(b.dir() + "/main.cairn.json") << filled.dump(2);
  // B has its own pair of the connections every tenant starts with: the apply
  // stops at them with the import to run, and goes on once they are imported.
  const CommandResult refused = RunIn(b, {"apply"});
  EXPECT_EQ(refused.exit_code, 1) << refused.out;
  // Both import commands are looked for in the output of the one refused apply, so it has to
  // report the two connections together and not stop at the first.
  for (const auto& [name, address] :
       {std::pair<std::string, std::string>{"Username-Password-Authentication",
                                            "ossel_connection.username_password_authentication"},
        {"google-oauth2", "ossel_connection.google_oauth2"}}) {
    // The id is looked up in B by name, because the one A has for its connection of the same name
    // is of no use here.
    auto own = management::ConnectionManager(b.api()).List({management::Parameter("name", name)});
    ASSERT_TRUE(own.ok() && own->Connections.size() == 1) << name;
    const std::string import = "cairn-lite import " + address + " " + own->Connections[0].GetID();
    EXPECT_NE(refused.err.find(import), std::string::npos) << import << "\n" << refused.err;
    const CommandResult imported = RunIn(b, {"import", address, own->Connections[0].GetID()});
    ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  }
  const CommandResult applied = RunIn(b, {"apply"});
  ASSERT_EQ(applied.exit_code, 0) << applied.out << applied.err;
  // The bodies are joined so that a secret may arrive in any request. The journal has not been
  // cleared since B started, so the writes of the earlier commands are included.
  std::string sent;
  for (const auto& write : b.Writes()) sent += write.body;
  for (const auto& secret : kSecrets) {
    EXPECT_NE(sent.find(secret.value), std::string::npos)
        << secret.listed << " filled in reaches the tenant";
  }
  const CommandResult plan = RunIn(b, {"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;

  // Separate file names leave B's applied configuration and state untouched, and no --force is
  // needed.
  const CommandResult again =
      RunIn(b, {"export", "--config", "b.cairn.json", "--state", "b.state.json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const Json from_b = ReadJson(b.dir() + "/b.cairn.json");
  // Compared with `from_a` and not with `filled`, as B's export must leave the secrets out again.
  // The parsed comparison comes first because its diff shows which attribute differs; the text
  // comparison after it then also covers layout.
  EXPECT_EQ(from_b, from_a) << "diff from A's export to B's: "
                            << Json::diff(from_a, from_b).dump(2);
  EXPECT_EQ(ReadText(b.dir() + "/b.cairn.json"), ReadText(a.dir() + "/main.cairn.json"));
}

}  // namespace
}  // namespace acceptance
