// The resource-servers family over HTTPS: service defaults, identifiers, merging PATCH.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "emulator_fixture.h"

namespace {

using nlohmann::json;
using test_support::HttpAnswer;

// Adds nothing to the shared fixture and only groups the tests. A new tenant already lists one
// API, its own Management API, so list sizes and page offsets here are one higher than the number
// of APIs a test has posted.
class EmulatorResourceServers : public test_support::EmulatorTest {};

TEST_F(EmulatorResourceServers, CreateAppliesServiceDefaults) {
  HttpAnswer created = Api("POST", "resource-servers", R"({"identifier":"https://api"})");
  ASSERT_EQ(created.status, 201) << created.body;
  json server = created.Json();
  const std::string id = server["id"];
  EXPECT_EQ(id.size(), 24u);
  // The lambda takes unsigned char because isxdigit is undefined for negative values, which a
  // plain char can have.
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); }))
      << id;
  // No algorithm was given, so the API defaults to HS256 and the emulator generates a secret for
  // it.
  const std::string secret = server["signing_secret"];
  EXPECT_EQ(secret.size(), 32u);
  // The id and the secret are generated, so they are spliced in from the answer. Comparing the
  // whole object also catches members that should not be there, such as a name nobody gave.
  EXPECT_EQ(server, json::parse(R"({"id":")" + id + R"(","identifier":"https://api",
    "signing_alg":"HS256","signing_secret":")" +
                                secret + R"(","token_lifetime":86400,
    "token_lifetime_for_web":7200,"allow_offline_access":false,
    "skip_consent_for_verifiable_first_party_clients":false,"scopes":[]})"));
  EXPECT_EQ(Api("GET", "resource-servers/" + id).Json(), server);

  // Given members win; an RS256 API gets no secret.
  json rs256 = Api("POST", "resource-servers", R"({"identifier":"https://rs","name":"RS",
    "signing_alg":"RS256","token_lifetime":60,"allow_offline_access":true,
    "verificationLocation":"https://keys","scopes":[{"value":"read"}]})")
                   .Json();
  EXPECT_EQ(rs256["signing_alg"], "RS256");
  EXPECT_FALSE(rs256.contains("signing_secret"));
  EXPECT_EQ(rs256["token_lifetime"], 60);
  // Defaults are filled in member by member: the web lifetime stays 7200 although the other
  // lifetime was given as 60.
  EXPECT_EQ(rs256["token_lifetime_for_web"], 7200);
  EXPECT_EQ(rs256["allow_offline_access"], true);
  EXPECT_EQ(rs256["verificationLocation"], "https://keys");
  EXPECT_EQ(rs256["scopes"], json::parse(R"([{"value":"read"}])"));
  // A secret in the request is kept as it is, at 16 characters instead of the generated 32.
  json given = Api("POST", "resource-servers",
                   R"({"identifier":"https://hs","signing_secret":"0123456789abcdef"})")
                   .Json();
  EXPECT_EQ(given["signing_secret"], "0123456789abcdef");

  // The tenant's own Management API comes first, then the APIs in creation order.
  json page = Api("GET", "resource-servers?include_totals=true&per_page=2&page=1").Json();
  EXPECT_EQ(page["start"], 2);
  EXPECT_EQ(page["total"], 4);
  ASSERT_EQ(page["resource_servers"].size(), 2u);
  EXPECT_EQ(page["resource_servers"][1]["identifier"], "https://hs");
}

TEST_F(EmulatorResourceServers, IdentifiersAreRequiredUniqueAndFixed) {
  ASSERT_EQ(Api("POST", "resource-servers", R"({"identifier":"https://api"})").status, 201);
  // The identifier alone decides the clash; a different name does not help.
  ExpectError(Api("POST", "resource-servers", R"({"identifier":"https://api","name":"again"})"),
              409);
  // Each body breaks one rule: no identifier, an empty one, a lifetime as text, a scope value as a
  // number, and an unknown member, since the accepted spelling is verificationLocation.
  for (const char* body : {R"({"name":"no identifier"})", R"({"identifier":""})",
                           R"({"identifier":"https://x","token_lifetime":"1"})",
                           R"({"identifier":"https://x","scopes":[{"value":1}]})",
                           R"({"identifier":"https://x","verification_location":"k"})"}) {
    SCOPED_TRACE(body);
    ExpectError(Api("POST", "resource-servers", body), 400);
  }
  // None of the refused bodies may leave an object behind.
  EXPECT_EQ(Api("GET", "resource-servers").Json().size(), 2u) << "ours and the system API";
}

TEST_F(EmulatorResourceServers, PatchMergesAndReplacesScopesWhole) {
  json server = Api("POST", "resource-servers", R"({"identifier":"https://api","name":"n",
    "scopes":[{"value":"a","description":"A"},{"value":"b"}]})")
                    .Json();
  const std::string id = server["id"];

  HttpAnswer renamed = Api("PATCH", "resource-servers/" + id, R"({"name":"m"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  // Built from the create answer with one member changed, so any other difference fails the
  // comparison.
  json expected = server;
  expected["name"] = "m";
  EXPECT_EQ(renamed.Json(), expected);  // scopes and secret untouched

  HttpAnswer rescoped = Api("PATCH", "resource-servers/" + id,
                            R"({"scopes":[{"value":"c"}],"token_lifetime_for_web":60})");
  ASSERT_EQ(rescoped.status, 200) << rescoped.body;
  // Scopes are not merged by value: a and b, with the description of a, are gone and only c is
  // left.
  EXPECT_EQ(rescoped.Json()["scopes"], json::parse(R"([{"value":"c"}])"));
  EXPECT_EQ(rescoped.Json()["token_lifetime_for_web"], 60);
  EXPECT_EQ(rescoped.Json()["name"], "m");
  // An empty PATCH is accepted and changes nothing.
  EXPECT_EQ(Api("PATCH", "resource-servers/" + id, "{}").Json(), rescoped.Json());

  // An empty array or object is a value to store, not a request to drop the member.
  HttpAnswer cleared = Api("PATCH", "resource-servers/" + id, R"({"scopes":[],"options":{}})");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_EQ(cleared.Json()["scopes"], json::array());
  EXPECT_EQ(cleared.Json()["options"], json::object());

  ExpectError(Api("PATCH", "resource-servers/" + id, R"({"identifier":"https://other"})"), 400);
  // Even the current identifier is refused, so a client cannot send a whole object back unchanged.
  ExpectError(Api("PATCH", "resource-servers/" + id, R"({"identifier":"https://api"})"), 400);
  EXPECT_EQ(Api("GET", "resource-servers/" + id).Json()["identifier"], "https://api");

  // The id has the usual form of 24 hex digits, so the 404 is about the missing object and not its
  // spelling.
  ExpectError(Api("PATCH", "resource-servers/000000000000000000000000", R"({"name":"x"})"), 404,
              "The resource server does not exist");
  EXPECT_EQ(Api("DELETE", "resource-servers/" + id, "").status, 204);
  ExpectError(Api("GET", "resource-servers/" + id), 404, "The resource server does not exist");
  // Unlike the first delete, which answers 204, a repeated one is an error.
  ExpectError(Api("DELETE", "resource-servers/" + id, ""), 404);
  // The identifier is free again.
  EXPECT_EQ(Api("POST", "resource-servers", R"({"identifier":"https://api"})").status, 201);
}

TEST_F(EmulatorResourceServers, TokenDialectIsKeptLowerCased) {
  json server = Api("POST", "resource-servers",
                    R"({"identifier":"https://api","token_dialect":"ACCESS_Token"})")
                    .Json();
  EXPECT_EQ(server["token_dialect"], "access_token");
  const std::string id = server["id"];
  EXPECT_EQ(Api("PATCH", "resource-servers/" + id, R"({"token_dialect":"Access_Token_AUTHZ"})")
                .Json()["token_dialect"],
            "access_token_authz");
  // Reading again shows that the lower-cased text was stored and not just written into the answer.
  EXPECT_EQ(Api("GET", "resource-servers/" + id).Json()["token_dialect"], "access_token_authz");
}

TEST_F(EmulatorResourceServers, TheTenantHoldsItsOwnManagementApiReadOnly) {
  // The identifier depends on the domain of the running emulator, so it is built here instead of
  // being written out.
  const std::string identifier = "https://" + emulator_->domain() + "/api/v2/";
  json listed = Api("GET", "resource-servers").Json();
  ASSERT_EQ(listed.size(), 1u) << listed;
  json system = listed[0];
  EXPECT_EQ(system["identifier"], identifier);
  EXPECT_EQ(system["is_system"], true);
  EXPECT_EQ(system["name"], "Ossel Management API");
  const std::string id = system["id"];
  EXPECT_EQ(Api("GET", "resource-servers/" + id).Json(), system);
  std::vector<std::string> scopes;
  for (const auto& scope : system["scopes"]) scopes.push_back(scope["value"]);
  // Checks that these scopes are included, not that the list is equal, so further scopes do not
  // break the test.
  for (const char* wanted :
       {"read:clients", "create:clients", "delete:users", "read:connections",
        "update:resource_servers", "create:client_grants", "read:roles", "update:rules",
        "update:email_templates", "read:tenant_settings", "update:branding"}) {
    EXPECT_NE(std::find(scopes.begin(), scopes.end(), wanted), scopes.end()) << wanted;
  }

  // The object can be read, but changing or deleting it answers 403 with a message for each.
  ExpectError(Api("PATCH", "resource-servers/" + id, R"({"name":"mine"})"), 403,
              "The tenant's Management API is a system resource server and cannot be changed.");
  ExpectError(Api("DELETE", "resource-servers/" + id), 403,
              "The tenant's Management API is a system resource server and cannot be deleted.");
  // The system API takes part in the uniqueness check like any other, so its identifier cannot be
  // claimed.
  ExpectError(Api("POST", "resource-servers", R"({"identifier":")" + identifier + R"("})"), 409);
  EXPECT_EQ(Api("GET", "resource-servers/" + id).Json(), system) << "refused means unchanged";

  // Grantable like any API, and still there after a reset.
  const std::string client =
      Api("POST", "clients", R"({"name":"deploy"})").Json()["client_id"].get<std::string>();
  // A grant names the API by its identifier, as the audience, and the client by its client_id.
  HttpAnswer grant = Api("POST", "client-grants",
                         R"({"client_id":")" + client + R"(","audience":")" + identifier +
                             R"(","scope":["read:clients"]})");
  EXPECT_EQ(grant.status, 201) << grant.body;
  emulator_->Reset();
  // The comparison with the object read at the start covers its id too, so a reset must bring back
  // the same id and not a new one.
  EXPECT_EQ(Api("GET", "resource-servers").Json(), json::array({system}));
}

}  // namespace
