// Tenant settings, end to end: a handle on the one settings object that
// changes only what the configuration writes.
#include <memory>

#include <gtest/gtest.h>

#include "harness.h"
#include "management/tenant.h"

namespace acceptance {
namespace {

// Checks that a handle on the tenant's settings sends the attributes that are configured and
// differ, and leaves the rest alone. The long test starts from an empty configuration, applies
// Configured and more, then SwitchedOff and single changes, comparing requests, recorded state and
// what Settings reads from the tenant. Its last step calls `remember`, whose snapshot `remaining`
// compares with after the destroy, so that step has to stay last. Two shorter tests cover
// importing a handle, removing it, and having two at once.
Json Tenant(Json attributes) {
  return Resources({{"ossel_tenant.settings", std::move(attributes)}});
}

// Goes through the wire encoding, so keys are those of the requests and blocks are plain objects,
// where the recorded state has lists and needs a [0]. A failed read marks the test as failed and
// gives a null Json.
Json Settings(Harness& h) {
  auto settings = management::TenantManager(h.api()).Read();
  EXPECT_TRUE(settings.ok()) << settings.status().message();
  return settings.ok() ? Json::parse(management::wire::Encode(*settings)) : Json();
}

// The base of two configurations: the first test adds the remaining settings to it, and
// SwitchedOff changes four of its values. A change here alters the request bodies expected below.
Json Configured() {
  return {
      {"friendly_name", "Acme"},
      {"support_email", "help@acme.example"},
      {"allowed_logout_urls", {"https://acme.example/bye"}},
      {"session_lifetime", 24},
      {"idle_session_lifetime", 12},
      {"change_password", {{"enabled", true}, {"html", "<p>cp</p>"}}},
      {"error_page", {{"html", "e"}, {"show_log_link", true}, {"url", "https://acme.example/e"}}},
      {"flags", {{"enable_pipeline2", true}, {"universal_login", true}}},
      {"universal_login", {{"colors", {{"primary", "#112233"}}}}}};
}

// Three switches become false and the logout list an explicit empty one. These must reach the
// tenant, unlike attributes left out, so false and [] cannot be treated as missing.
Json SwitchedOff() {
  Json config = Configured();
  config["change_password"]["enabled"] = false;
  config["error_page"]["show_log_link"] = false;
  config["flags"]["universal_login"] = false;
  config["allowed_logout_urls"] = Json::array();
  return config;
}

// The settings cannot be emptied: what must hold after destroy is that it
// sent nothing and left the settings as the last apply did. `remaining`
// counts the writes since then plus one if the settings changed.
TEST(TenantAcceptance, ChangesOnlyWhatIsWrittenImportAndForget) {
  Harness h;
  // Shared by `remember` and `remaining`, which are copied into the case: the copies have to see
  // the same snapshot.
  auto last_applied = std::make_shared<Json>();
  const auto remember = [&h, last_applied](const Json&) {
    *last_applied = Settings(h);
    // Cleared with the snapshot, so that `remaining` counts writes made after this point.
    h.tenant().ClearJournal();
  };
  Case test_case;
  test_case.import_address = "ossel_tenant.settings";
  // No write and equal settings give 0. One write that changed something gives 2: one for the
  // request, one for the difference.
  test_case.remaining = [&h, last_applied](management::Management&) {
    return static_cast<int>(h.Writes().size()) + (Settings(h) == *last_applied ? 0 : 1);
  };
  // Every other setting, beside the ones the later steps change.
  Json every_optional = Configured();
  every_optional.update({{"guardian_mfa_page", {{"enabled", true}, {"html", "<p>mfa</p>"}}},
                         {"default_audience", "https://api.acme.example"},
                         {"default_directory", "acme-users"},
                         {"picture_url", "https://acme.example/logo.png"},
                         {"support_url", "https://acme.example/help"},
                         {"sandbox_version", "16"},
                         {"enabled_locales", {"en", "pt-BR"}}});
  // Nothing is required and nothing can be emptied: the settings always
  // exist, and whatever the configuration leaves out stays the tenant's.
  test_case.steps = ConvergenceSteps(
      h,
      {.address = "ossel_tenant.settings",
       .minimal = Json::object(),
       .full = every_optional,
       .minimal_writes = std::vector<ExpectedRequest>{{"PATCH", "tenants/settings", "{}"}},
       // Only what the blocks write is sent.
       .full_writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "tenants/settings",
                R"({"change_password":{"enabled":true,"html":"\u003cp\u003ecp\u003c/p\u003e"},)"
                R"("guardian_mfa_page":{"enabled":true,"html":"\u003cp\u003emfa\u003c/p\u003e"},)"
                R"("default_audience":"https://api.acme.example","default_directory":"acme-users",)"
                R"("error_page":{"html":"e","show_log_link":true,"url":"https://acme.example/e"},)"
                R"("flags":{"enable_pipeline2":true,"universal_login":true},)"
                R"("friendly_name":"Acme","picture_url":"https://acme.example/logo.png",)"
                R"("support_email":"help@acme.example","support_url":"https://acme.example/help",)"
                R"("allowed_logout_urls":["https://acme.example/bye"],)"
                R"("session_lifetime":24,"sandbox_version":"16","idle_session_lifetime":12,)"
                R"("universal_login":{"colors":{"primary":"#112233"}},)"
                R"("enabled_locales":["en","pt-BR"]})"}},
       .removal_writes = std::vector<ExpectedRequest>{},
       .after_removal = [](Harness& harness) {
         // The configuration is empty again, yet these are still the values from the full step:
         // 24, not the 168 the tenant began with.
         const Json held = Settings(harness);
         EXPECT_EQ(held["session_lifetime"], 24);
         EXPECT_EQ(held["sandbox_version"], "16");
         EXPECT_EQ(held["guardian_mfa_page"]["html"], "<p>mfa</p>");
         EXPECT_EQ(held["enabled_locales"], Json({"en", "pt-BR"}));
       }});
  // Wraps the generated check of the first step; the capture copies it before the assignment
  // replaces it. The configuration was empty, so the settings below are the tenant's own.
  test_case.steps.front().check = [&h, created = test_case.steps.front().check](const Json& state) {
    created(state);
    // The tenant's lifetimes, contacts and blocks are recorded.
    const Json& a = state["resources"][0]["attributes"];
    EXPECT_EQ(a["session_lifetime"], 168);
    EXPECT_EQ(a["flags"][0]["universal_login"], true);
    EXPECT_EQ(a["universal_login"][0]["colors"][0]["primary"], "#0059d6");
    EXPECT_EQ(a["enabled_locales"], Json({"en"}));
    const std::string id = state["resources"][0]["id"];
    EXPECT_EQ(id.rfind("cairn-", 0), 0u) << id;
    // 6 for "cairn-", then 18 and 8 characters: 32 in all. The last 8 are what must set two
    // handles of one run apart, as the final test checks.
    EXPECT_EQ(id.size(), 6u + 18u + 8u) << id;
    const Json held = Settings(h);
    EXPECT_EQ(held["session_lifetime"], 168);
    EXPECT_EQ(held["support_email"], "support@tenant.example");
  };
  test_case.steps[1].check = [&h, recorded = test_case.steps[1].check](const Json& state) {
    recorded(state);
    const Json held = Settings(h);
    EXPECT_EQ(held["flags"]["enable_client_connections"], true) << "left out, kept";
    // The PATCH sent `primary` alone inside colors; its neighbour must survive.
    EXPECT_EQ(held["universal_login"]["colors"]["page_background"], "#000000");
  };
  // These start with the full settings in the tenant. The locale steps leave out everything else
  // and so send just the list. In the SwitchedOff step a changed block goes out with all its
  // configured fields, html included, while universal_login and friendly_name are unchanged and
  // stay out of the body.
  const std::vector<Step> own = {
      {.description = "locales in another order: the list is sent whole, in its order",
       .resources = Tenant({{"enabled_locales", {"pt-BR", "en", "fr"}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "tenants/settings",
                                               R"({"enabled_locales":["pt-BR","en","fr"]})"}}},
      {.description = "locales changed in the tenant show in the plan and are restored",
       .resources = Tenant({{"enabled_locales", {"pt-BR", "en", "fr"}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "tenants/settings",
                                               R"({"enabled_locales":["pt-BR","en","fr"]})"}},
       .before =
           [](Harness& harness) {
             // The restored list is the whole configured one, not an addition to "de"; the plan is
             // expected to name enabled_locales and nothing else.
             management::Tenant change;
             change.EnabledLocales = {"de"};
             ASSERT_TRUE(management::TenantManager(harness.api()).Update(change).ok());
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{"ossel_tenant.settings",
                                                                        {"enabled_locales"}}}},
      {.description = "a locale that is no language code fails before any request",
       .resources = Tenant({{"enabled_locales", {"en", "EN_us"}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "must be a language code"},
      {.description = "false inside blocks is sent; an emptied logout list is sent empty",
       .resources = Tenant(SwitchedOff()),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "tenants/settings",
                R"({"change_password":{"enabled":false,"html":"\u003cp\u003ecp\u003c/p\u003e"},)"
                R"("error_page":{"html":"e","show_log_link":false,"url":"https://acme.example/e"},)"
                R"("flags":{"enable_pipeline2":true,"universal_login":false},)"
                R"("allowed_logout_urls":[]})"}},
       .check =
           [&h](const Json&) {
             const Json held = Settings(h);
             EXPECT_EQ(held["change_password"]["enabled"], false);
             EXPECT_EQ(held["error_page"]["show_log_link"], false);
             EXPECT_EQ(held["flags"]["universal_login"], false);
             EXPECT_EQ(held["allowed_logout_urls"], Json::array());
           }},
      {.description = "every attribute removed: nothing is sent and the tenant keeps all",
       .resources = Tenant(Json::object()),
       .writes = std::vector<ExpectedRequest>{},
       .check =
           [&h](const Json& state) {
             // Still the 24 of the full step, and the state goes on recording "Acme" without any
             // configuration for it.
             EXPECT_EQ(Settings(h)["session_lifetime"], 24);
             EXPECT_EQ(state["resources"][0]["attributes"]["friendly_name"], "Acme");
           }},
      {.description = "changed behind the host's back: the configured name is set again only",
       .resources = Tenant({{"friendly_name", "Acme Corp"}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "tenants/settings",
                                               R"({"friendly_name":"Acme Corp"})"}},
       .before =
           [](Harness& harness) {
             management::Tenant change;
             change.FriendlyName = "Other";
             // Not configured in this step, so the change is taken into the state and not undone,
             // while the changed name is overwritten with "Acme Corp".
             change.SupportURL = "https://other.example";
             ASSERT_TRUE(management::TenantManager(harness.api()).Update(change).ok());
           },
       .check =
           [&h, remember](const Json& state) {
             EXPECT_EQ(state["resources"][0]["attributes"]["support_url"], "https://other.example");
             remember(state);
           }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

TEST(TenantAcceptance, ImportByAnyIdAndRemoveWithoutAWrite) {
  Harness h;
  h.WriteConfig(Tenant(Json::object()));
  // The id is recorded as given, without the "cairn-" form that a created handle gets.
  const CommandResult imported = h.CairnLite({"import", "ossel_tenant.settings", "my-tenant"});
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const Json resource = h.Resource("ossel_tenant.settings");
  EXPECT_EQ(resource["id"], "my-tenant");
  EXPECT_EQ(resource["attributes"]["friendly_name"], "Emulated Tenant");
  // A plain plan exits with 0 even when there are changes, as the test of hidden rule
  // configuration values shows; with this flag, 0 is taken to mean that there are none.
  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;

  // Removing the handle sends nothing: the settings stay as they are.
  const Json before = Settings(h);
  h.tenant().ClearJournal();
  h.WriteConfig(Json::object());
  const CommandResult apply = h.CairnLite({"apply", "--parallelism", "1"});
  EXPECT_EQ(apply.exit_code, 0) << apply.out << apply.err;
  EXPECT_TRUE(h.Writes().empty());
  EXPECT_FALSE(h.Resource("ossel_tenant.settings").is_object());
  EXPECT_EQ(Settings(h), before);
}

TEST(TenantAcceptance, TwoHandlesInOneRunGetDistinctIds) {
  Harness h;
  // The handles set different attributes, so neither undoes the other.
  h.WriteConfig(Resources({{"ossel_tenant.a", {{"support_url", "https://a.example"}}},
                           {"ossel_tenant.b", {{"friendly_name", "B"}}}}));
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
  const std::string a = h.Resource("ossel_tenant.a")["id"];
  const std::string b = h.Resource("ossel_tenant.b")["id"];
  // Comparing the last 8 characters is stricter than comparing whole ids, which could differ in
  // the part before them alone.
  EXPECT_NE(a.substr(a.size() - 8), b.substr(b.size() - 8));
  // Neither handle may see the other's write as a change of its own to make.
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);
}

}  // namespace
}  // namespace acceptance
