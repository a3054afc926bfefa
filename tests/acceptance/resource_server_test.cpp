// APIs, end to end.
#include <gtest/gtest.h>

#include <memory>

#include "harness.h"

namespace acceptance {
namespace {

int ResourceServers(management::Management& api) {
  auto list = api.ResourceServer.List();
  return list.ok() ? static_cast<int>(list->ResourceServers.size()) : -1;
}

Json Scope(const char* value, const char* description) {
  return {{"value", value}, {"description", description}};
}

Json Api(Json attributes) {
  return Resources({{"ossel_resource_server.api", std::move(attributes)}});
}

// The configuration the steps start from; each step changes one thing.
Json Orders() {
  return {{"name", "orders"},
          {"identifier", "https://orders.example"},
          {"scopes", {Scope("read:orders", "Read orders"), Scope("write:orders", "")}},
          {"verification_location", "https://orders.example/jwks"},
          {"token_dialect", "ACCESS_TOKEN_AUTHZ"},
          {"options", {{"tier", "gold"}}}};
}

Json Without(Json attributes, const char* key) {
  attributes.erase(key);
  return attributes;
}

Json With(Json attributes, const char* key, Json value) {
  attributes[key] = std::move(value);
  return attributes;
}

TEST(ResourceServerAcceptance, CreateUpdateReplaceDriftImportDestroy) {
  Harness h;
  auto first_id = std::make_shared<std::string>();
  const Json renamed = With(Orders(), "name", "orders api");
  const Json redescribed =
      With(renamed, "scopes", {Scope("read:orders", "Read all orders"), Scope("write:orders", "")});
  const Json unverified = Without(redescribed, "verification_location");
  const Json reidentified = With(unverified, "identifier", "https://orders.example/v2");

  Case test_case;
  test_case.import_address = "ossel_resource_server.api";
  test_case.remaining = ResourceServers;
  test_case.steps = {
      {.description = "create: identifier, both scopes, camel-case verification key",
       .resources = Api(Orders()),
       .writes =
           std::vector<ExpectedRequest>{
               {"POST", "resource-servers",
                R"({"name":"orders","identifier":"https://orders.example","scopes":[)"
                R"({"value":"read:orders","description":"Read orders"},{"value":"write:orders"}],)"
                R"("verificationLocation":"https://orders.example/jwks","options":{"tier":"gold"},)"
                R"("token_dialect":"ACCESS_TOKEN_AUTHZ"})"}},
       .check =
           [first_id](const Json& state) {
             const Json& r = state["resources"][0];
             *first_id = r["id"].get<std::string>();
             const Json& a = r["attributes"];
             EXPECT_EQ(a["verification_location"], "https://orders.example/jwks");
             EXPECT_EQ(a["signing_alg"], "HS256") << "the tenant's choice is recorded";
             EXPECT_EQ(a["token_lifetime"], 86400);
             EXPECT_TRUE(a["signing_secret"].is_string());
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
             EXPECT_NE(r["id"], *first_id);
             EXPECT_EQ(r["attributes"]["identifier"], "https://orders.example/v2");
           }},
      {.description = "an API deleted behind the host's back is created again",
       .resources = Api(With(reidentified, "signing_secret", "sixteen-bytes!!!")),
       .writes = std::vector<ExpectedRequest>{{"POST", "resource-servers", std::nullopt}},
       .before =
           [](Harness& harness) {
             const std::string id = harness.Resource("ossel_resource_server.api")["id"];
             ASSERT_TRUE(harness.api().ResourceServer.Delete(id).ok());
           }},
  };
  h.Run(test_case);
}

TEST(ResourceServerAcceptance, SigningSecretIsHiddenInPlansAndErrors) {
  Harness h;
  h.WriteConfig(
      Api({{"identifier", "https://hidden.example"}, {"signing_secret", "not-long-enough"}}));
  const CommandResult rejected = h.CairnLite({"plan"});
  EXPECT_EQ(rejected.exit_code, 1);
  EXPECT_NE(rejected.err.find("signing_secret"), std::string::npos) << rejected.err;
  EXPECT_EQ(rejected.err.find("not-long-enough"), std::string::npos) << rejected.err;

  h.WriteConfig(Api(
      {{"identifier", "https://hidden.example"}, {"signing_secret", "a-secret-of-enough-bytes"}}));
  const CommandResult plan = h.CairnLite({"plan"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_EQ(plan.out.find("a-secret-of-enough-bytes"), std::string::npos) << plan.out;
}

}  // namespace
}  // namespace acceptance
