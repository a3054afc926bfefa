// Connections end to end: bodies (the whole options object on any change
// inside it, explicit false, clearing enabled_clients), replacement, drift
// inside the options, the strategy's letter case, import and destroy.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "management/connection.h"

namespace acceptance {
namespace {

// Address of the connection that Db configures and InTenant reads; the literal paths in the
// expected requests, such as connections/{ossel_connection.db}, must change along with it.
const char* kDb = "ossel_connection.db";

// Counts what one List call returns, the tenant's own connections included. A failed listing gives
// -1, so it can't be mistaken for an empty tenant.
int Connections(management::Management& api) {
  auto list = management::ConnectionManager(api).List();
  return list.ok() ? static_cast<int>(list->Connections.size()) : -1;
}

// What a case left: the tenant's connections against those it started with.
std::function<int(management::Management&)> LeftBeside(Harness& h) {
  // The harness is captured by reference, so it must outlive the case that stores this function.
  // The management argument is there to fit the callback's signature and isn't used.
  return [&h](management::Management&) { return h.ConnectionsBesideInitial(); };
}

// Builds a configuration of one connection and fills in the name only when the step gives none.
// Db({{"strategy", "ossel"}}) is therefore "acceptance-db", while a step that passes
// "acceptance-db-2" keeps its own name and so can ask for a replacement.
Json Db(Json attributes) {
  if (!attributes.contains("name")) attributes["name"] = "acceptance-db";
  return Resources({{kDb, std::move(attributes)}});
}

// Looks at the first resource only, which is enough because the cases here that use it configure a
// single connection. The result is a reference into the caller's state and lasts no longer than
// that.
const Json& Attributes(const Json& state) { return state["resources"][0]["attributes"]; }

// Every setting of the options block.
Json FullOptions(bool brute_force_protection) {
  // Keys are spelled as the configuration has them, and FullOptionsBody holds the same values as
  // the API has them, so a setting changed here must be changed there too. Single nested blocks
  // such as mfa are written as lists of one object, and the username rule is JSON text inside a
  // string. Only brute_force_protection varies, which lets two versions differ in exactly one
  // setting.
  return {
      {"validation", {{"username", R"({"min":1,"max":15})"}}},
      {"password_policy", "excellent"},
      {"password_history", {{{"enable", true}, {"size", 5}}}},
      {"password_no_personal_info", {{{"enable", true}}}},
      {"password_dictionary", {{{"enable", true}, {"dictionary", {"ossel"}}}}},
      {"password_complexity_options", {{{"min_length", 12}}}},
      {"api_enable_users", true},
      {"basic_profile", true},
      {"ext_admin", true},
      {"ext_is_suspended", true},
      {"ext_agreed_terms", true},
      {"ext_groups", true},
      {"ext_nested_groups", true},
      {"ext_assigned_plans", true},
      {"ext_profile", true},
      {"enabled_database_customization", true},
      {"brute_force_protection", brute_force_protection},
      {"import_mode", false},
      {"disable_signup", true},
      {"requires_username", true},
      {"custom_scripts", {{"login", "function login(email, password, cb) { cb(null); }"}}},
      {"configuration", {{"API_KEY", "k-123"}}},
      {"app_id", "app-1"},
      {"app_domain", "login.example.com"},
      {"client_id", "idp-client"},
      {"client_secret", "idp-secret"},
      {"domain_aliases", {"example.com"}},
      {"max_groups_to_retrieve", "250"},
      {"tenant_domain", "corp.example.com"},
      {"use_wsfed", false},
      {"waad_protocol", "openid-connect"},
      {"waad_common_endpoint", true},
      {"name", "db-options"},
      {"twilio_sid", "AC123"},
      {"twilio_token", "tw-secret"},
      {"from", "+15550100"},
      {"syntax", "md_with_macros"},
      {"template", "Your code is @@password@@"},
      {"totp", {{"time_step", 300}, {"length", 6}}},
      {"messaging_service_sid", "MG123"},
      {"adfs_server", "https://adfs.example.com"},
      {"community_base_url", "https://community.example.com"},
      {"set_user_root_attributes", "on_first_login"},
      {"scopes", {"email", "profile"}},
      {"mfa", {{{"active", false}, {"return_enroll_settings", true}}}},
      {"authorization_endpoint", "https://idp.example.com/authorize"},
      {"token_endpoint", "https://idp.example.com/token"},
      {"scripts", {{"fetchUserProfile", "function(token, ctx, cb) { cb(null, {}); }"}}},
  };
}

// The options object FullOptions sends, in the record's order.
std::string FullOptionsBody(bool brute_force_protection) {
  // Several names and shapes differ from the configuration: password_policy becomes
  // passwordPolicy, scopes becomes scope, token_endpoint becomes tokenURL, and one-element blocks
  // become plain objects. The username rule is sent as an object with its keys sorted, so
  // {"min":1,"max":15} is expected as {"max":15,"min":1}. Since this is text, the order of the
  // keys matters as much as their values. The std::string around the first part is what allows +
  // to join the pieces.
  return std::string(
             R"({"validation":{"username":{"max":15,"min":1}},"passwordPolicy":"excellent",)"
             R"("password_history":{"enable":true,"size":5},)"
             R"("password_no_personal_info":{"enable":true},)"
             R"("password_dictionary":{"dictionary":["ossel"],"enable":true},)"
             R"("password_complexity_options":{"min_length":12},)"
             R"("api_enable_users":true,"basic_profile":true,"ext_admin":true,)"
             R"("ext_is_suspended":true,"ext_agreed_terms":true,"ext_groups":true,)"
             R"("ext_nested_groups":true,"ext_assigned_plans":true,"ext_profile":true,)"
             R"("enabledDatabaseCustomization":true,"brute_force_protection":)") +
         (brute_force_protection ? "true" : "false") +
         R"(,"import_mode":false,"disable_signup":true,"requires_username":true,)"
         R"("client_id":"idp-client","client_secret":"idp-secret",)"
         R"("tenant_domain":"corp.example.com","domain_aliases":["example.com"],)"
         R"("use_wsfed":false,"waad_protocol":"openid-connect","waad_common_endpoint":true,)"
         R"("app_id":"app-1","app_domain":"login.example.com","max_groups_to_retrieve":"250",)"
         R"("customScripts":{"login":"function login(email, password, cb) { cb(null); }"},)"
         R"("configuration":{"API_KEY":"k-123"},"totp":{"time_step":300,"length":6},)"
         R"("name":"db-options","twilio_sid":"AC123","twilio_token":"tw-secret",)"
         R"("from":"+15550100","syntax":"md_with_macros","template":"Your code is @@password@@",)"
         R"("messaging_service_sid":"MG123","adfs_server":"https://adfs.example.com",)"
         R"("community_base_url":"https://community.example.com",)"
         R"("set_user_root_attributes":"on_first_login","scope":["email","profile"],)"
         R"("mfa":{"active":false,"return_enroll_settings":true},)"
         R"("authorizationURL":"https://idp.example.com/authorize",)"
         R"("tokenURL":"https://idp.example.com/token",)"
         R"("scripts":{"fetchUserProfile":"function(token, ctx, cb) { cb(null, {}); }"}})";
}

// The connection as the tenant holds it now.
management::Connection InTenant(Harness& h) {
  // The id comes from the host's recorded state, so the resource must have been applied before
  // this is called.
  auto read = management::ConnectionManager(h.api()).Read(h.Resource(kDb)["id"].get<std::string>());
  EXPECT_TRUE(read.ok()) << read.status().message();
  // A failed read has already been recorded as a failure; the empty connection lets the caller
  // return normally. Callers that go through GetOptions first assert that it isn't null, to stop
  // there and not crash.
  return read.ok() ? *read : management::Connection{};
}

// One long case on one address: the steps run in order, and many of them depend on what the tenant
// was left holding by the step before. Moving or removing a step can change the requests the later
// ones should expect.
TEST(ConnectionAcceptance, OptionsClientsReplacementDriftImportDestroy) {
  Harness h;
  const Json full = FullOptions(true);
  const Json switched_off = FullOptions(false);
  // Equal to switched_off but for one missing key, so the options block stays managed while
  // ext_admin alone is left to the tenant.
  Json without_ext_admin = switched_off;
  without_ext_admin.erase("ext_admin");
  Case test_case;
  test_case.import_address = kDb;
  test_case.remaining = LeftBeside(h);
  // The tenant needs a strategy to create a connection.
  const Json minimal = {{"name", "acceptance-db"}, {"strategy", "ossel"}};
  // Name and strategy stay as in the minimal configuration, because changing either replaces the
  // connection. That way the move from minimal to full is a single PATCH.
  Json every_optional = minimal;
  every_optional.update({{"is_domain_connection", true},
                         {"realms", {"corp.example.com"}},
                         {"options", full},
                         {"enabled_clients", {"c1"}}});
  // The full PATCH leaves out name and strategy, which haven't changed, and holds the options as
  // one complete object. An empty removal_writes states that going back to the minimal
  // configuration must send nothing, which after_removal then confirms in the tenant.
  test_case.steps = ConvergenceSteps(
      h,
      {.address = kDb,
       .minimal = minimal,
       .full = every_optional,
       .minimal_writes =
           std::vector<ExpectedRequest>{
               {"POST", "connections", R"({"name":"acceptance-db","strategy":"ossel"})"}},
       .full_writes = std::vector<ExpectedRequest>{{"PATCH", "connections/{ossel_connection.db}",
                                                    R"({"is_domain_connection":true,"options":)" +
                                                        FullOptionsBody(true) +
                                                        R"(,"enabled_clients":["c1"],)"
                                                        R"("realms":["corp.example.com"]})"}},
       // Left out, the client list, the realms, the domain flag and the
       // options block are no longer managed: the tenant keeps them.
       .removal_writes = std::vector<ExpectedRequest>{},
       .after_removal = [](Harness& harness) {
         // Reads the tenant and not the recorded state, since the point is what the API still
         // holds once the attributes have left the configuration.
         const auto connection = InTenant(harness);
         EXPECT_EQ(connection.GetEnabledClients(), (std::vector<Json>{"c1"}));
         EXPECT_TRUE(connection.GetIsDomainConnection());
         // Must be an ASSERT: the lines below dereference the pointer.
         ASSERT_NE(connection.GetOptions(), nullptr);
         EXPECT_EQ(connection.GetOptions()->GetTwilioSid(), "AC123") << "the options stay";
         EXPECT_EQ(connection.GetOptions()->GetScope(), (std::vector<Json>{"email", "profile"}));
       }});
  // The capture copies the step's existing check before the assignment replaces it, and the new
  // check calls that copy first. Without the call, the checks ConvergenceSteps put there would be
  // lost.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    // No realms were sent in the create, and the tenant filled in the connection's own name; the
    // state has to record that value although the configuration never gave it.
    EXPECT_EQ(Attributes(state)["realms"], Json({"acceptance-db"})) << "tenant default";
    EXPECT_EQ(Attributes(state)["is_domain_connection"], false);
    EXPECT_EQ(Attributes(state)["enabled_clients"], Json::array());
  };
  // These steps start from what the convergence steps leave behind. The first needs a client still
  // in the tenant's list, "c1", for the empty list to be a change worth a PATCH.
  const std::vector<Step> own = {
      {.description = "an empty client list written empties the tenant's",
       .resources = Db({{"strategy", "ossel"}, {"enabled_clients", Json::array()}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "connections/{ossel_connection.db}",
                                               R"({"enabled_clients":[]})"}},
       .check = [&h](const Json&) { EXPECT_TRUE(InTenant(h).GetEnabledClients().empty()); }},
      {.description = "the options the tenant kept and one client again: only the client is sent",
       .resources = Db({{"strategy", "ossel"}, {"options", full}, {"enabled_clients", {"c1"}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "connections/{ossel_connection.db}",
                                               R"({"enabled_clients":["c1"]})"}}},
      {.description = "one option switched off: the whole object, false included",
       .resources =
           Db({{"strategy", "ossel"}, {"options", switched_off}, {"enabled_clients", {"c1"}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "connections/{ossel_connection.db}",
                                               R"({"options":)" + FullOptionsBody(false) + "}"}},
       .check =
           [&h](const Json&) {
             // Presence and value are checked apart: an explicit false must reach the tenant as a
             // setting that is there, not as one that was dropped from the body.
             const auto connection = InTenant(h);
             ASSERT_NE(connection.GetOptions(), nullptr);
             EXPECT_TRUE(connection.GetOptions()->BruteForceProtection.has_value());
             EXPECT_FALSE(connection.GetOptions()->GetBruteForceProtection());
           }},
      {.description = "only enabled_clients changed: only it is sent",
       .resources = Db(
           {{"strategy", "ossel"}, {"options", switched_off}, {"enabled_clients", {"c1", "c2"}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "connections/{ossel_connection.db}",
                                               std::nullopt}},
       .check =
           [&h](const Json& state) {
             // The set's listing order is its own; compare the body as a set.
             const Json body = Json::parse(h.Writes().at(0).body);
             // The expected request leaves its body open, so this is where it is checked that
             // enabled_clients is the only key and the unchanged options weren't sent along.
             ASSERT_EQ(body.size(), 1u) << body;
             // Copied out of the parsed body so that it can be sorted; "c2","c1" and "c1","c2"
             // then both pass.
             std::vector<std::string> clients = body.at("enabled_clients");
             std::sort(clients.begin(), clients.end());
             EXPECT_EQ(clients, (std::vector<std::string>{"c1", "c2"}));
             EXPECT_EQ(Attributes(state)["enabled_clients"].size(), 2u);
           }},
      {.description = "enabled_clients left out: no longer managed, the tenant keeps both",
       .resources = Db({{"strategy", "ossel"}, {"options", switched_off}}),
       .writes = std::vector<ExpectedRequest>{},
       .check =
           [&h](const Json& state) {
             // The previous step left "c1" and "c2" in the tenant. Both must still be there, and
             // the state goes on recording them although the configuration no longer names the
             // attribute.
             EXPECT_EQ(InTenant(h).GetEnabledClients().size(), 2u);
             EXPECT_EQ(Attributes(state)["enabled_clients"].size(), 2u);
           }},
      {.description = "every enabled client removed: the tenant's list is cleared",
       .resources = Db(
           {{"strategy", "ossel"}, {"options", switched_off}, {"enabled_clients", Json::array()}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "connections/{ossel_connection.db}",
                                               R"({"enabled_clients":[]})"}},
       .check =
           [&h](const Json& state) {
             // An empty list and a missing one mean different things: the step before left the
             // attribute out and sent nothing, while [] here is a value to enforce and clears both
             // clients.
             EXPECT_TRUE(InTenant(h).GetEnabledClients().empty());
             EXPECT_EQ(Attributes(state)["enabled_clients"], Json::array());
           }},
      {.description = "a client enabled in the tenant behind the host's back is taken away",
       .resources = Db(
           {{"strategy", "ossel"}, {"options", switched_off}, {"enabled_clients", Json::array()}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "connections/{ossel_connection.db}",
                                               R"({"enabled_clients":[]})"}},
       .before =
           [](Harness& harness) {
             // Only the client list is set in this patch. The list goes from empty to one unknown
             // client, and since the configuration still says [], the host has to send the empty
             // list again.
             management::Connection patch;
             patch.EnabledClients = management::wire::List<management::wire::Any>{"intruder"};
             ASSERT_TRUE(management::ConnectionManager(harness.api())
                             .Update(harness.Resource(kDb)["id"], patch)
                             .ok());
           }},
      {.description = "options weakened in the tenant show in the plan and are restored",
       .resources = Db({{"strategy", "ossel"}, {"options", switched_off}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "connections/{ossel_connection.db}",
                                               R"({"options":)" + FullOptionsBody(false) + "}"}},
       .before =
           [](Harness& harness) {
             // The patch starts from a copy of the options the tenant holds, because options are
             // written as a whole object. Starting from an empty one would change far more than
             // the three settings meant here.
             management::Connection patch;
             patch.Options = *InTenant(harness).GetOptions();
             // The configuration has "excellent" and true for these, so all three settings differ
             // from it. One is text, one a flag and one sits inside the nested mfa block, yet the
             // plan is expected to name just the one attribute, options.
             patch.Options->PasswordPolicy = "none";
             patch.Options->DisableSignup = false;
             patch.Options->Mfa->ReturnEnrollSettings = false;
             ASSERT_TRUE(management::ConnectionManager(harness.api())
                             .Update(harness.Resource(kDb)["id"], patch)
                             .ok());
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{kDb, {"options"}}},
       .check =
           [&h](const Json&) {
             // Kept in a local variable because GetOptions returns a pointer into it; taking the
             // pointer straight from InTenant's temporary result would leave it dangling after the
             // statement.
             const auto connection = InTenant(h);
             const auto* options = connection.GetOptions();
             ASSERT_NE(options, nullptr);
             EXPECT_EQ(options->GetPasswordPolicy(), "excellent");
             EXPECT_TRUE(options->GetDisableSignup());
           }},
      {.description = "a setting the configuration leaves out is the tenant's: no difference",
       .resources = Db({{"strategy", "ossel"}, {"options", without_ext_admin}}),
       .writes = std::vector<ExpectedRequest>{},
       .before =
           [](Harness& harness) {
             // The same way of making drift as in the step before, but on ext_admin, which this
             // step's configuration leaves out. The tenant held true until now, so the value
             // really changes while the plan must stay empty.
             management::Connection patch;
             patch.Options = *InTenant(harness).GetOptions();
             patch.Options->ExtAdmin = false;
             ASSERT_TRUE(management::ConnectionManager(harness.api())
                             .Update(harness.Resource(kDb)["id"], patch)
                             .ok());
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{},
       .check =
           [&h](const Json& state) {
             const auto connection = InTenant(h);
             ASSERT_NE(connection.GetOptions(), nullptr);
             // The tenant keeps the false it was given, and the state takes on the same value, so
             // a refresh records the setting without claiming it.
             EXPECT_FALSE(connection.GetOptions()->GetExtAdmin()) << "left as it is";
             EXPECT_EQ(Attributes(state)["options"][0]["ext_admin"], false) << "read back";
           }},
      {.description = "the strategy in capitals is no difference",
       .resources = Db({{"strategy", "OSSEL"}, {"options", without_ext_admin}}),
       .writes = std::vector<ExpectedRequest>{},
       .check = [](const Json& state) { EXPECT_EQ(Attributes(state)["strategy"], "ossel"); }},
      {.description = "a recorded 2.0$ configuration value",
       .resources = Db(
           {{"strategy", "ossel"}, {"options", {{"configuration", {{"API_KEY", "2.0$sealed"}}}}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "connections/{ossel_connection.db}",
                                               std::nullopt}},
       .check =
           [&h](const Json&) {
             // The settings left out are planned as the tenant holds them, so
             // the whole object keeps them.
             const Json options = Json::parse(h.Writes().at(0).body).at("options");
             // The expected request leaves its body open, so the parts that matter are picked out
             // here. The step configures API_KEY and nothing else in the options.
             EXPECT_EQ(options["configuration"], Json({{"API_KEY", "2.0$sealed"}}));
             // These two aren't in the step's configuration: "excellent" and a history size of 5
             // come from what the tenant already held, and a body without them would lose them,
             // the object being written whole.
             EXPECT_EQ(options["passwordPolicy"], "excellent");
             EXPECT_EQ(options["password_history"], Json({{"enable", true}, {"size", 5}}));
             EXPECT_FALSE(options.contains("twilio_token")) << "a secret left out is not sent";
           }},
      {.description = "hides a later edit of that entry",
       .resources =
           Db({{"strategy", "ossel"}, {"options", {{"configuration", {{"API_KEY", "plain"}}}}}}),
       .writes = std::vector<ExpectedRequest>{}},
      {.description = "a new strategy replaces the connection, created with every option",
       .resources = Db({{"strategy", "email"}, {"options", full}, {"enabled_clients", {"c1"}}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"DELETE", "connections/{ossel_connection.db}", ""},
               {"POST", "connections",
                R"({"name":"acceptance-db","strategy":"email","options":)" + FullOptionsBody(true) +
                    R"(,"enabled_clients":["c1"]})"}},
       .check = [](const Json& state) { EXPECT_EQ(Attributes(state)["strategy"], "email"); }},
      {.description = "a new name replaces the connection",
       .resources = Db({{"name", "acceptance-db-2"}, {"strategy", "email"}}),
       .writes = std::vector<ExpectedRequest>{{"DELETE", "connections/{ossel_connection.db}", ""},
                                              {"POST", "connections",
                                               R"({"name":"acceptance-db-2","strategy":"email"})"}},
       .check =
           [](const Json& state) {
             // The new connection was created without realms, so the tenant filled them in from
             // the new name; nothing is carried over from the connection it replaced.
             EXPECT_EQ(Attributes(state)["realms"], Json({"acceptance-db-2"}));
           }},
      {.description = "a connection deleted behind the host's back is created again",
       .resources = Db({{"name", "acceptance-db-2"},
                        {"strategy", "email"},
                        {"is_domain_connection", true},
                        {"realms", {"corp.example.com"}}}),
       .writes = std::vector<ExpectedRequest>{{"POST", "connections",
                                               R"({"name":"acceptance-db-2","strategy":"email",)"
                                               R"("is_domain_connection":true,)"
                                               R"("realms":["corp.example.com"]})"}},
       .before =
           [](Harness& harness) {
             // The host's state still holds the id at this point. The refresh must notice that the
             // connection is gone, since the step expects a lone POST with no DELETE before it.
             ASSERT_TRUE(management::ConnectionManager(harness.api())
                             .Delete(harness.Resource(kDb)["id"])
                             .ok());
           }},
      {.description = "a capitalised password policy fails before any request",
       .resources = Db({{"name", "acceptance-db-2"},
                        {"strategy", "email"},
                        {"options", {{"password_policy", "Good"}}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "expected options.0.password_policy to be one of [none low fair good "
                       "excellent], got Good"},
      {.description = "a totp entry that is not an integer fails before any request",
       .resources = Db({{"name", "acceptance-db-2"},
                        {"strategy", "sms"},
                        {"options", {{"totp", {{"length", "six"}}}}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = R"("options.0.totp.length": expected an integer, got string)"},
      {.description = "a root-attribute rule of another name fails before any request",
       .resources = Db({{"name", "acceptance-db-2"},
                        {"strategy", "oauth2"},
                        {"options", {{"set_user_root_attributes", "on_login"}}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "expected options.0.set_user_root_attributes to be one of "
                       "[on_each_login on_first_login], got on_login"},
      {.description = "every optional attribute removed: nothing to send",
       .resources = Db({{"name", "acceptance-db-2"}, {"strategy", "email"}}),
       .writes = std::vector<ExpectedRequest>{},
       .check =
           [](const Json& state) {
             // These values were set when the connection was created again, four steps back. The
             // three steps between fail before sending anything, so they can't have changed them.
             EXPECT_EQ(Attributes(state)["realms"], Json({"corp.example.com"})) << "kept";
             EXPECT_EQ(Attributes(state)["is_domain_connection"], true) << "kept";
           }},
  };
  // Appended, not inserted in front: test_case.steps.front() must remain the create step whose
  // check was wrapped above.
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// An OAuth2 connection: its endpoints, profile script and scopes; the
// tenant's default for the root attributes makes no difference.
// A set the tenant answers in another order is the same set: no drift, no
// change, nothing sent.
TEST(ConnectionAcceptance, ASetReorderedByTheTenantIsNoChange) {
  Harness h;
  // Four entries, given in an order that isn't alphabetical, so that sorting them would be visible
  // as a change.
  h.WriteConfig(
      Db({{"strategy", "ossel"},
          {"options",
           {{"password_dictionary",
             {{{"enable", true}, {"dictionary", {"red", "green", "blue", "amber"}}}}}}}}));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  // The set as first recorded. It is the baseline for the end of each round, so it must be taken
  // before the tenant's order is touched.
  const Json recorded = h.Resource(kDb)["attributes"]["options"][0]["password_dictionary"];

  // One order is alphabetical and the other is neither that nor the configured one. A comparison
  // that merely sorted one side, or kept to the order written, would fail on at least one of them.
  for (const Json& order :
       {Json{"amber", "blue", "green", "red"}, Json{"red", "amber", "green", "blue"}}) {
    // Names the order being tried in any failure message of this round.
    SCOPED_TRACE(order.dump());
    management::Connection patch;
    // The options are copied whole from the tenant before the one entry is replaced, so the order
    // of the words is the only difference the host can meet.
    patch.Options = *InTenant(h).GetOptions();
    patch.Options->PasswordDictionary["dictionary"] = order;
    ASSERT_TRUE(management::ConnectionManager(h.api()).Update(h.Resource(kDb)["id"], patch).ok());
    // Confirms that the tenant really stores the new order. If it put the entries back in their
    // old order, the checks below would pass without testing anything.
    ASSERT_EQ(InTenant(h).GetOptions()->PasswordDictionary.at("dictionary"), order);

    // The PATCH just sent by the test is a write too; without clearing, it would still be in the
    // journal when the writes are checked below.
    h.tenant().ClearJournal();
    const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
    // With --detailed-exitcode, 0 means that nothing is to change; a plan with changes gives 2, as
    // the import test below expects.
    EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
    // An exit code of 0 alone could still come with a notice of drift, so the text is searched as
    // well, both for the notice and for the attribute's name.
    EXPECT_EQ(plan.out.find("changed outside of Cairn"), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("dictionary"), std::string::npos) << plan.out;
    ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
    EXPECT_TRUE(h.Writes().empty());
    // Even after an apply, the recorded set is compared with its order included: the state keeps
    // the first order and doesn't take over the tenant's.
    EXPECT_EQ(h.Resource(kDb)["attributes"]["options"][0]["password_dictionary"], recorded);
  }
}

TEST(ConnectionAcceptance, OAuth2EndpointsScriptsAndScopes) {
  Harness h;
  // Its own address, which is why this test reads the tenant directly: InTenant looks up kDb.
  const char* kIdp = "ossel_connection.idp";
  Case test_case;
  test_case.import_address = kIdp;
  // The tenant never returns the secret.
  test_case.import_skips = {"options.0.client_secret"};
  test_case.remaining = LeftBeside(h);
  // Endpoints, scopes and scripts are left to the full configuration, so the create shows what the
  // tenant accepts and fills in with just a name and a strategy.
  const Json minimal = {{"name", "partner-idp"}, {"strategy", "oauth2"}};
  Json full = minimal;
  full["options"] = {
      {"client_id", "partner-client"},
      {"client_secret", "partner-secret"},
      {"authorization_endpoint", "https://partner.example/authorize"},
      {"token_endpoint", "https://partner.example/token"},
      {"scopes", {"openid"}},
      {"set_user_root_attributes", "on_first_login"},
      {"scripts", {{"fetchUserProfile", "function(t, c, cb) { cb(null, {user_id: 1}); }"}}}};
  // The expected PATCH has more than the configuration names: an empty totp and a null
  // community_base_url go along in the whole options object. The scopes are sent as scope, and the
  // endpoints as authorizationURL and tokenURL. Nothing is sent when the options are removed
  // again.
  test_case.steps = ConvergenceSteps(
      h,
      {.address = kIdp,
       .minimal = minimal,
       .full = full,
       .minimal_writes =
           std::vector<ExpectedRequest>{
               {"POST", "connections", R"({"name":"partner-idp","strategy":"oauth2"})"}},
       .full_writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "connections/{ossel_connection.idp}",
                R"({"options":{"client_id":"partner-client","client_secret":"partner-secret",)"
                R"("totp":{},"community_base_url":null,)"
                R"("set_user_root_attributes":"on_first_login","scope":["openid"],)"
                R"("authorizationURL":"https://partner.example/authorize",)"
                R"("tokenURL":"https://partner.example/token",)"
                R"("scripts":{"fetchUserProfile":"function(t, c, cb) { cb(null, {user_id: 1}); }"}}})"}},
       .removal_writes = std::vector<ExpectedRequest>{},
       .after_removal = [](Harness& harness) {
         auto read = management::ConnectionManager(harness.api())
                         .Read(harness.Resource("ossel_connection.idp")["id"].get<std::string>());
         ASSERT_TRUE(read.ok());
         ASSERT_NE(read->GetOptions(), nullptr);
         // The endpoint is read under its API name after the options have left the configuration;
         // still finding it shows that the removal neither cleared nor replaced the object.
         EXPECT_EQ(read->GetOptions()->GetTokenURL(), "https://partner.example/token");
       }});
  // As in the first case, the built-in check is captured before it is replaced, and runs first.
  // The configuration has no options at this step, yet the state must record the block with the
  // value the tenant chose.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    EXPECT_EQ(Attributes(state)["options"][0]["set_user_root_attributes"], "on_each_login")
        << "the tenant's default, recorded";
  };
  h.Run(test_case);
}

// An import reads the options back; only the secret the tenant never returns
// is missing, so the next plan sends the whole object once with it, and then
// the plans are empty.
TEST(ConnectionAcceptance, ImportedConnectionReadsItsOptionsBackButNotTheSecret) {
  Harness h;
  const Json config =
      Db({{"strategy", "samlp"},
          {"options",
           {{"brute_force_protection", false}, {"app_id", "a"}, {"client_secret", "idp-secret"}}}});
  // Only three options are set, one of them an explicit false and one a secret, so the import can
  // be checked for a value that is easily dropped and for one that can't be read.
  h.WriteConfig(config);
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  const std::string id = h.Resource(kDb)["id"];
  // The import writes to a state file of its own. The default state keeps its record of the same
  // connection, so from here on two states point at one id, and the end of the test destroys
  // through both.
  ASSERT_EQ(h.CairnLite({"import", kDb, id, "--state", "imported.json"}).exit_code, 0);
  const Json imported = h.Resource(kDb, "imported.json")["attributes"]["options"];
  ASSERT_EQ(imported.size(), 1u) << imported;
  EXPECT_EQ(imported[0]["app_id"], "a");
  EXPECT_EQ(imported[0]["brute_force_protection"], false);
  EXPECT_EQ(imported[0]["set_user_root_attributes"], "on_each_login") << "the tenant's default";
  // The key is expected to be null, and not filled with the configured value: an import can record
  // only what the tenant returned.
  EXPECT_TRUE(imported[0]["client_secret"].is_null()) << imported;

  CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode", "--state", "imported.json"});
  // Exit code 2 means that there are changes to make: the configuration has a secret where the
  // imported state has null.
  EXPECT_EQ(plan.exit_code, 2) << plan.out << plan.err;
  // Clears the requests of the first apply, whose create would otherwise be counted with the
  // single write expected below.
  h.tenant().ClearJournal();
  ASSERT_EQ(h.CairnLite({"apply", "--state", "imported.json"}).exit_code, 0);
  const auto writes = h.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "PATCH");
  // The whole object is sent for the sake of one missing secret. It holds the three configured
  // settings and also the root-attribute default, read back at import though never configured.
  // This compares the raw body, which is why the newline at its end is part of the expected text.
  EXPECT_EQ(writes[0].body, R"({"options":{"brute_force_protection":false,)"
                            R"("client_secret":"idp-secret","app_id":"a",)"
                            R"("totp":{},"community_base_url":null,)"
                            R"("set_user_root_attributes":"on_each_login"}})"
                            "\n");
  // The apply has recorded the secret it sent, so the state now matches the configuration, and the
  // tenant's silence about the secret must not count as drift.
  plan = h.CairnLite({"plan", "--detailed-exitcode", "--state", "imported.json"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;

  // Deleted in the tenant, the connection is gone from the next plan's view
  // and its destroy succeeds.
  ASSERT_TRUE(management::ConnectionManager(h.api()).Delete(id).ok());
  // Run against the imported state first and the default state after it. Both still hold the id of
  // the deleted connection, and each destroy has to end with 0 although nothing is left to delete.
  CommandResult destroy = h.CairnLite({"destroy", "--state", "imported.json"});
  EXPECT_EQ(destroy.exit_code, 0) << destroy.out << destroy.err;
  destroy = h.CairnLite({"destroy"});
  EXPECT_EQ(destroy.exit_code, 0) << destroy.out << destroy.err;
  EXPECT_EQ(h.ConnectionsBesideInitial(), 0);
}

// The plan of a new connection lists the options it writes, not each
// setting the tenant fills; plan --json still names every unknown one.
TEST(ConnectionAcceptance, CreatePlanShowsTheWrittenOptions) {
  Harness h;
  // Nothing is applied in this test, so every option that isn't configured is still unknown when
  // the plan is made.
  h.WriteConfig(
      Db({{"strategy", "ossel"},
          {"options", {{{"password_policy", "excellent"}, {"brute_force_protection", false}}}}}));
  const CommandResult plan = h.CairnLite({"plan"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  // Checked before it is used: substr with npos as its start would throw and hide the plan's text.
  const std::size_t from = plan.out.find("+ options {");
  ASSERT_NE(from, std::string::npos) << plan.out;
  // Cuts from the opening line up to, but not including, the first closing brace. The expected
  // text therefore ends with the spaces that indent that brace. This works because neither of the
  // two options opens a block of its own.
  const std::string options = plan.out.substr(from, plan.out.find('}', from) - from);
  EXPECT_EQ(options,
            "+ options {\n"
            "        + brute_force_protection = false\n"
            "        + password_policy = \"excellent\"\n"
            "        ")
      << plan.out;
  const CommandResult json = h.CairnLite({"plan", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // Each entry of after_unknown is a path written as an array, so ["options",0,"mfa"] means mfa in
  // the first options block. The configuration has one resource, which makes its change the first.
  const Json unknown = Json::parse(json.out)["changes"][0]["after_unknown"];
  EXPECT_NE(std::find(unknown.begin(), unknown.end(), Json::parse(R"(["options",0,"mfa"])")),
            unknown.end())
      << unknown;
}

// A connection made in the tenant is adopted by export, and the first plan is
// empty.
TEST(ConnectionAcceptance, ExportedConnectionPlansEmpty) {
  Harness h;
  // Made through the API, so the host has neither configuration nor state for it before the
  // export. The client list and one option are set to give the export something beyond a name to
  // carry over.
  management::Connection made;
  made.Name = "made-by-hand";
  made.Strategy = "sms";
  made.EnabledClients = management::wire::List<management::wire::Any>{"c1"};
  made.Options.emplace();
  made.Options->TwilioSid = "AC1";
  ASSERT_TRUE(management::ConnectionManager(h.api()).Create(made).ok());
  const CommandResult exported = h.CairnLite({"export", "--types", "ossel_connection"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const Json state = h.State();
  // Beside the two every tenant has, exported like any other.
  ASSERT_EQ(state["resources"].size(), 3u) << state.dump(2);
  // The address is made from the connection's name with its hyphens as underscores, "made-by-hand"
  // becoming made_by_hand. The id to compare with is in made itself, because Create fills it in.
  EXPECT_EQ(h.Resource("ossel_connection.made_by_hand")["id"], made.GetID());
  EXPECT_EQ(
      h.Resource("ossel_connection.username_password_authentication")["attributes"]["strategy"],
      "ossel");
  EXPECT_EQ(h.Resource("ossel_connection.google_oauth2")["attributes"]["strategy"],
            "google-oauth2");
  // No configuration is written and no apply is run before this: the export produced both the
  // configuration and the state that the plan compares.
  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
  // Everything exported is managed: the tenant's own two go with the rest.
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  // Counts every connection in the tenant, and not just those beside the initial ones, because the
  // two the tenant began with were exported and so must be gone as well.
  EXPECT_EQ(Connections(h.api()), 0);
}

TEST(ConnectionAcceptance, SecretsAreHiddenInPlansAndShow) {
  Harness h;
  // Two of the secrets are options of their own, while the third is a value in the free-form
  // configuration map, where the key "K" gives no hint that it is secret.
  h.WriteConfig(Db({{"strategy", "sms"},
                    {"options",
                     {{"twilio_token", "tw-very-secret"},
                      {"client_secret", "idp-very-secret"},
                      {"configuration", {{"K", "cfg-very-secret"}}}}}}));
  const CommandResult plan = h.CairnLite({"plan"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  // The plan is for a create, so these values come straight from the configuration. The text of
  // each one is searched for in the complete output, so it may not appear under another attribute
  // either.
  for (const char* secret : {"tw-very-secret", "idp-very-secret", "cfg-very-secret"}) {
    EXPECT_EQ(plan.out.find(secret), std::string::npos) << plan.out;
  }
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  const CommandResult show = h.CairnLite({"show"});
  // The same search over what show prints, now that the values have been applied and are read from
  // the recorded state.
  for (const char* secret : {"tw-very-secret", "idp-very-secret", "cfg-very-secret"}) {
    EXPECT_EQ(show.out.find(secret), std::string::npos) << show.out;
  }
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  EXPECT_EQ(h.ConnectionsBesideInitial(), 0);
}

}  // namespace
}  // namespace acceptance
