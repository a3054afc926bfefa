// APIs, end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "harness.h"
#include "management/resource_server.h"

namespace acceptance {
namespace {

// The APIs of the tenant's own making; its Management API is always there.
int ResourceServers(management::Management& api) {
  auto list = management::ResourceServerManager(api).List();
  // A failed list gives -1, so it can't be taken for a tenant with no APIs left.
  if (!list.ok()) return -1;
  // An API whose IsSystem is unset counts as the tenant's own; just those marked true are left
  // out. A tenant holding nothing but its Management API therefore counts 0.
  return static_cast<int>(std::count_if(
      list->ResourceServers.begin(), list->ResourceServers.end(),
      [](const management::ResourceServer& server) { return !server.IsSystem.value_or(false); }));
}

// An empty description is kept in the configuration but left out of the request: write:orders is
// expected on the wire as its value alone.
Json Scope(const char* value, const char* description) {
  return {{"value", value}, {"description", description}};
}

// The address is fixed, so successive steps act on the same resource, and a changed attribute
// shows up as an update or a replacement instead of a second API.
Json Api(Json attributes) {
  return Resources({{"ossel_resource_server.api", std::move(attributes)}});
}

// The configuration the steps start from; each step changes one thing.
Json Orders() {
  // The dialect is in upper case on purpose: the tenant records it in lower case, and the steps
  // after the first must not see that difference as a change. The two scopes in braces become a
  // JSON array, because neither is a pair of key and value.
  return {{"name", "orders"},
          {"identifier", "https://orders.example"},
          {"scopes", {Scope("read:orders", "Read orders"), Scope("write:orders", "")}},
          {"verification_location", "https://orders.example/jwks"},
          {"token_dialect", "ACCESS_TOKEN_AUTHZ"},
          {"options", {{"tier", "gold"}}}};
}

// Works on its own copy, so the configuration passed in stays usable for other steps.
Json Without(Json attributes, const char* key) {
  attributes.erase(key);
  return attributes;
}

// Adds the key or replaces its value, again in a copy, so calls can be nested to change two
// attributes at once.
Json With(Json attributes, const char* key, Json value) {
  attributes[key] = std::move(value);
  return attributes;
}

// The configurations below form a chain, each differing from the one before by a single attribute,
// and the steps follow the same order. That is why most expected PATCH bodies hold one key;
// reordering the steps would change them.
TEST(ResourceServerAcceptance, CreateUpdateReplaceDriftImportDestroy) {
  Harness h;
  // Shared because one step's check writes the id and a later one compares with it. The lambdas
  // are copied into the step list, so a string captured by value would be a separate one in each.
  auto first_id = std::make_shared<std::string>();
  const Json renamed = With(Orders(), "name", "orders api");
  const Json redescribed =
      With(renamed, "scopes", {Scope("read:orders", "Read all orders"), Scope("write:orders", "")});
  const Json unverified = Without(redescribed, "verification_location");
  // Derived from unverified, so the replacement's POST carries no verificationLocation, while the
  // name and the reworded scope from the earlier changes are in it.
  const Json reidentified = With(unverified, "identifier", "https://orders.example/v2");

  const Json minimal = {{"identifier", "https://orders.example"}};
  Json full = Orders();
  // The update merges at the top level: name, scopes, options and the rest of Orders stay, and
  // these keys are added to them.
  full.update({{"signing_alg", "HS256"},
               {"signing_secret", "full-signing-key"},
               {"allow_offline_access", true},
               {"token_lifetime", 3600},
               {"token_lifetime_for_web", 600},
               {"skip_consent_for_verifiable_first_party_clients", true},
               {"enforce_policies", true}});
  // The braces stand for the id of the resource at that address, which isn't known when the steps
  // are written because it comes with the created API.
  const std::string path = "resource-servers/{ossel_resource_server.api}";

  Case test_case;
  test_case.import_address = "ossel_resource_server.api";
  test_case.remaining = ResourceServers;
  // The tenant cannot make an API without its identifier, and a new one
  // would replace it, so the minimal configuration keeps it.
  test_case.steps = ConvergenceSteps(
      h,
      {.address = "ossel_resource_server.api",
       .minimal = minimal,
       .full = full,
       .minimal_writes =
           std::vector<ExpectedRequest>{
               {"POST", "resource-servers", R"({"identifier":"https://orders.example"})"}},
       // The algorithm is the tenant's own already; the dialect is sent as
       // written and recorded lower-cased, with no change planned after.
       .full_writes =
           std::vector<ExpectedRequest>{
               {"PATCH", path,
                R"({"name":"orders","scopes":[)"
                R"({"value":"read:orders","description":"Read orders"},{"value":"write:orders"}],)"
                R"("signing_secret":"full-signing-key","allow_offline_access":true,)"
                R"("token_lifetime":3600,"token_lifetime_for_web":600,)"
                R"("skip_consent_for_verifiable_first_party_clients":true,)"
                R"("verificationLocation":"https://orders.example/jwks","options":{"tier":"gold"},)"
                R"("enforce_policies":true,"token_dialect":"ACCESS_TOKEN_AUTHZ"})"}},
       // Options go out empty, or the tenant would keep them; scopes left
       // out are no longer managed, and signing and lifetimes stay the tenant's.
       .removal_writes =
           std::vector<ExpectedRequest>{
               {"PATCH", path,
                R"({"name":"","allow_offline_access":false,)"
                R"("skip_consent_for_verifiable_first_party_clients":false,)"
                R"("verificationLocation":"","options":{},"enforce_policies":false,)"
                R"("token_dialect":""})"}},
       .after_removal = [](Harness& harness) {
         // Looked up by the id in the recorded state, so this reads the object the resource is
         // bound to.
         auto server = management::ResourceServerManager(harness.api())
                           .Read(harness.Resource("ossel_resource_server.api")["id"]);
         ASSERT_TRUE(server.ok()) << server.status().message();
         EXPECT_EQ(server->GetScopes().size(), 2u) << "the scopes left out stay";
         // Options must be present and empty here; an unset value would not compare equal to an
         // empty map.
         EXPECT_EQ(server->Options, management::wire::AnyMap{});
         // The 3600 comes from the full configuration, not from the 86400 a new API gets: leaving
         // a lifetime out keeps the last value and doesn't reset it.
         EXPECT_EQ(server->GetTokenLifetime(), 3600);
         EXPECT_EQ(server->GetSigningSecret(), "full-signing-key");
       }});
  // The shared check is captured before it is replaced and is called first, so the expectations
  // below add to it.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    const Json& a = state["resources"][0]["attributes"];
    EXPECT_EQ(a["signing_alg"], "HS256") << "the tenant's choice is recorded";
    // The minimal configuration writes the identifier alone, so both lifetimes are values the
    // tenant filled in and the state took over.
    EXPECT_EQ(a["token_lifetime"], 86400);
    EXPECT_EQ(a["token_lifetime_for_web"], 7200);
    // The tenant makes this secret itself, so the test can ask for no more than that some text was
    // recorded.
    EXPECT_TRUE(a["signing_secret"].is_string());
  };
  // The first of these steps starts from what the removal left: name, verification location and
  // dialect emptied, options empty. Those four are therefore sent, while the identifier is
  // unchanged. The refused steps send nothing, so the step after them still starts from the
  // unverified configuration.
  const std::vector<Step> own = {
      // The scopes the removal left to the tenant are the same: not sent.
      {.description = "identifier, both scopes, camel-case verification key",
       .resources = Api(Orders()),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", path,
                R"({"name":"orders",)"
                R"("verificationLocation":"https://orders.example/jwks","options":{"tier":"gold"},)"
                R"("token_dialect":"ACCESS_TOKEN_AUTHZ"})"}},
       .check =
           [first_id](const Json& state) {
             // The id is kept here, before the steps that replace the API, for the later
             // comparison.
             const Json& r = state["resources"][0];
             *first_id = r["id"].get<std::string>();
             const Json& a = r["attributes"];
             EXPECT_EQ(a["verification_location"], "https://orders.example/jwks");
             // The configuration says ACCESS_TOKEN_AUTHZ and the state access_token_authz. The
             // next step expects a PATCH with the name alone, which holds just as long as the two
             // count as equal.
             EXPECT_EQ(a["token_dialect"], "access_token_authz") << "as the tenant records it";
             EXPECT_EQ(a["scopes"].size(), 2u);
           }},
      {.description = "change only the name",
       .resources = Api(renamed),
       .writes =
           std::vector<ExpectedRequest>{{"PATCH", "resource-servers/{ossel_resource_server.api}",
                                         R"({"name":"orders api"})"}}},
      {.description = "one scope's description changes: the whole set is sent",
       .resources = Api(redescribed),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "resource-servers/{ossel_resource_server.api}",
                R"({"scopes":[{"value":"read:orders","description":"Read all orders"},)"
                R"({"value":"write:orders"}]})"}}},
      {.description = "removing verification_location sends the empty text",
       .resources = Api(unverified),
       .writes =
           std::vector<ExpectedRequest>{{"PATCH", "resource-servers/{ossel_resource_server.api}",
                                         R"({"verificationLocation":""})"}}},
      {.description = "a signing secret of 15 bytes fails validation before any request",
       .resources = Api(With(unverified, "signing_secret", "fifteen-bytes!!")),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "expected length of signing_secret to be at least 16 bytes, got 15"},
      {.description = "a token dialect with a hyphen fails validation",
       .resources = Api(With(unverified, "token_dialect", "access-token")),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "expected token_dialect to be one of [access_token access_token_authz], "
                       "got access-token"},
      {.description = "a signing secret of 16 bytes is sent",
       .resources = Api(With(unverified, "signing_secret", "sixteen-bytes!!!")),
       .writes =
           std::vector<ExpectedRequest>{{"PATCH", "resource-servers/{ossel_resource_server.api}",
                                         R"({"signing_secret":"sixteen-bytes!!!"})"}}},
      {.description = "a new identifier replaces the API",
       .resources = Api(With(reidentified, "signing_secret", "sixteen-bytes!!!")),
       .writes =
           std::vector<ExpectedRequest>{
               {"DELETE", "resource-servers/{ossel_resource_server.api}", ""},
               {"POST", "resource-servers",
                R"({"name":"orders api","identifier":"https://orders.example/v2","scopes":[)"
                R"({"value":"read:orders","description":"Read all orders"},)"
                R"({"value":"write:orders"}],"signing_secret":"sixteen-bytes!!!",)"
                R"("options":{"tier":"gold"},"token_dialect":"ACCESS_TOKEN_AUTHZ"})"}},
       .check =
           [first_id](const Json& state) {
             const Json& r = state["resources"][0];
             // A different id proves a new object was made. An identifier changed in place would
             // keep the old id, and the expected DELETE before the POST would be missing.
             EXPECT_NE(r["id"], *first_id);
             EXPECT_EQ(r["attributes"]["identifier"], "https://orders.example/v2");
           }},
      {.description = "an API deleted behind the host's back is created again",
       .resources = Api(With(reidentified, "signing_secret", "sixteen-bytes!!!")),
       .writes = std::vector<ExpectedRequest>{{"POST", "resource-servers", std::nullopt}},
       .before =
           [](Harness& harness) {
             // The id has to come from the recorded state, since the replacement gave the API a
             // new one. Deleting it through the management API leaves that state pointing at an
             // object that is gone.
             const std::string id = harness.Resource("ossel_resource_server.api")["id"];
             ASSERT_TRUE(management::ResourceServerManager(harness.api()).Delete(id).ok());
           }},
      {.description = "scopes written as an empty list still empty the tenant's",
       .resources = Api(
           With(With(reidentified, "signing_secret", "sixteen-bytes!!!"), "scopes", Json::array())),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "resource-servers/{ossel_resource_server.api}", R"({"scopes":[]})"}},
       .check =
           [](const Json& state) {
             // An empty list and a missing one mean different things: the removal step left scopes
             // out and the tenant kept both, while here the list is written, sent as [] and
             // recorded as an empty array, not null.
             EXPECT_EQ(state["resources"][0]["attributes"]["scopes"], Json::array());
           }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

TEST(ResourceServerAcceptance, SigningSecretIsHiddenInPlansAndErrors) {
  Harness h;
  // This secret has 15 characters, one below the minimum of 16, so the plan is rejected by the
  // length rule and the error has reason to mention the attribute.
  h.WriteConfig(
      Api({{"identifier", "https://hidden.example"}, {"signing_secret", "not-long-enough"}}));
  const CommandResult rejected = h.CairnLite({"plan"});
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_NE(rejected.err.find("signing_secret"), std::string::npos) << rejected.err;
  // The message may name the attribute and its length, but must not quote the value.
  EXPECT_EQ(rejected.err.find("not-long-enough"), std::string::npos) << rejected.err;

  // At 24 characters this one passes validation, so the plan gets as far as printing the API it
  // would create.
  h.WriteConfig(Api(
      {{"identifier", "https://hidden.example"}, {"signing_secret", "a-secret-of-enough-bytes"}}));
  const CommandResult plan = h.CairnLite({"plan"});
  // Checked first and fatally, because a plan that failed would print no secret either and the
  // search below would pass without proving anything. The exit code is 0 despite the pending
  // create, as --detailed-exitcode isn't given.
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_EQ(plan.out.find("a-secret-of-enough-bytes"), std::string::npos) << plan.out;
}

}  // namespace
}  // namespace acceptance
