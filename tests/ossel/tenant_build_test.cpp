// What ossel_tenant sends: every setting the configuration leaves out is kept
// as the tenant has it, a bool written inside a block goes out as written,
// and an emptied logout list goes out empty.
#include <gtest/gtest.h>
#include <string>

#include "management/tenant.h"
#include "management/wire.h"
#include "ossel/resource_ossel_tenant.h"
#include "planned_apply.h"

namespace ossel {
namespace {

using nlohmann::json;

// Built on first use and shared by all cases. Returning a reference to a static keeps the schema
// alive for the planned data that refers to it.
const framework::Resource& TenantType() {
  static const framework::Resource resource = newTenant();
  return resource;
}

// Gives each flag a definite recorded value, some true and some false, so that an update which
// sent a flag the configuration does not write would show up in the body.
json Flags(bool universal_login) {
  return {{"change_pwd_flow_v1", false},
          {"enable_client_connections", true},
          {"enable_apis_section", false},
          {"enable_pipeline2", true},
          {"enable_dynamic_client_registration", false},
          {"enable_custom_domain_in_emails", false},
          {"universal_login", universal_login},
          {"enable_legacy_logs_search_v2", false},
          {"disable_clickjack_protection_headers", false},
          {"enable_public_signup_user_exists_error", false}};
}

// What a read of a tenant with settings everywhere recorded.
json Recorded() {
  // Blocks are recorded as lists of one element, and colors is such a list inside another, while
  // the cases below write the same blocks as bare objects. The extra pair of braces around a block
  // makes that list, so removing it would change the recorded shape.
  return {{"friendly_name", "Old"},
          {"picture_url", "https://p"},
          {"support_email", "s@e"},
          {"support_url", "https://s"},
          {"default_audience", ""},
          {"default_directory", ""},
          {"allowed_logout_urls", {"https://a"}},
          {"session_lifetime", 168},
          {"idle_session_lifetime", 72},
          {"sandbox_version", "12"},
          {"change_password", {{{"enabled", true}, {"html", "p"}}}},
          {"guardian_mfa_page", {{{"enabled", true}, {"html", "g"}}}},
          {"error_page", {{{"html", "e"}, {"show_log_link", true}, {"url", "https://e"}}}},
          {"flags", {Flags(true)}},
          {"universal_login",
           {{{"colors", {{{"primary", "#000000"}, {"page_background", "#111111"}}}}}}}};
}

// Covers creates, where there is no earlier value to keep, and updates against Recorded(), where a
// setting that is missing from the configuration must also be missing from the body. The last case
// takes this to its end: an empty configuration plans no change at all.
TEST(TenantBuildTest, SendsWhatTheConfigurationWritesAndNothingElse) {
  // Once a block changes, its written values go out together, changed or not: switching
  // change_password off also sends "html":"p", although "p" is what was recorded. Values of the
  // block that are not written stay out, so changing page_background sends no primary. An empty
  // list differs from a missing key: [] is sent and clears the logout URLs, while the friendly
  // name case sends nothing about them. Empty text in a block is dropped, but false is kept.
  const struct {
    const char* what;
    json prior;  // null: create
    json config;
    const char* action;
    // The expected JSON without the line break that Encode adds at the end.
    const char* body;
  } cases[] = {
      {"create with a friendly name only",
       nullptr,
       {{"friendly_name", "Acme"}},
       "create",
       R"({"friendly_name":"Acme"})"},
      {"a page switched off on create",
       nullptr,
       {{"change_password", {{"enabled", false}, {"html", "x"}}}},
       "create",
       R"({"change_password":{"enabled":false,"html":"x"}})"},
      {"a flags block with no flag set",
       nullptr,
       {{"flags", json::object()}},
       "create",
       R"({"flags":{}})"},
      {"flags: written ones only, false included",
       nullptr,
       {{"flags", {{"universal_login", true}, {"enable_pipeline2", false}}}},
       "create",
       R"({"flags":{"enable_pipeline2":false,"universal_login":true}})"},
      {"universal login without colors",
       nullptr,
       {{"universal_login", json::object()}},
       "create",
       R"({"universal_login":{}})"},
      {"one colour",
       nullptr,
       {{"universal_login", {{"colors", {{"primary", "#ffffff"}}}}}},
       "create",
       R"({"universal_login":{"colors":{"primary":"#ffffff"}}})"},
      {"an error page: empty text stays out, false goes",
       nullptr,
       {{"error_page", {{"html", ""}, {"show_log_link", false}, {"url", "https://e"}}}},
       "create",
       R"({"error_page":{"show_log_link":false,"url":"https://e"}})"},
      {"update of the friendly name alone",
       Recorded(),
       {{"friendly_name", "New"}},
       "update",
       R"({"friendly_name":"New"})"},
      {"logout URLs cleared",
       Recorded(),
       {{"allowed_logout_urls", json::array()}},
       "update",
       R"({"allowed_logout_urls":[]})"},
      {"one flag switched off: the tenant's other flags stay out",
       Recorded(),
       {{"flags", {{"universal_login", false}}}},
       "update",
       R"({"flags":{"universal_login":false}})"},
      {"a page switched off",
       Recorded(),
       {{"change_password", {{"enabled", false}, {"html", "p"}}}},
       "update",
       R"({"change_password":{"enabled":false,"html":"p"}})"},
      {"the log link switched off",
       Recorded(),
       {{"error_page", {{"html", "e"}, {"show_log_link", false}, {"url", "https://e"}}}},
       "update",
       R"({"error_page":{"html":"e","show_log_link":false,"url":"https://e"}})"},
      {"one colour changed",
       Recorded(),
       {{"universal_login", {{"colors", {{"page_background", "#222222"}}}}}},
       "update",
       R"({"universal_login":{"colors":{"page_background":"#222222"}}})"},
      {"everything left out keeps the tenant's settings", Recorded(), json::object(), "no-op",
       "{}"},
  };
  for (const auto& c : cases) {
    // Names the case in each failure message, since all cases share the same two expectations.
    SCOPED_TRACE(c.what);
    const auto planned =
        test_support::PlanThenApply(TenantType(), "ossel_tenant", c.prior, c.config);
    // Checked as well as the body, because "{}" alone could not tell a no-op from an update that
    // sends nothing.
    EXPECT_EQ(planned.plan.action, c.action);
    // The line break is added to the expected text here, so the encoder's ending is part of what
    // is compared.
    EXPECT_EQ(management::wire::Encode(buildTenant(planned.data)), std::string(c.body) + "\n");
  }
}

}  // namespace
}  // namespace ossel
