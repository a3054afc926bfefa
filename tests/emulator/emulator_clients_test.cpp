// The clients family over HTTPS: service defaults, secrets, merging PATCH, rotation, delete.
#include <gtest/gtest.h>

#include <algorithm>

#include "emulator_fixture.h"

namespace {

using nlohmann::json;
using test_support::HttpAnswer;

// Drives the emulator's clients endpoints over HTTPS and compares the JSON answers with exact
// expectations. The fixture starts a new emulator for each test, so totals and empty-list checks
// depend only on what the test itself created. Requests go through the inherited Api helper, and
// refusals through ExpectError, which checks the status together with the error body. The
// round-trip test is one chain: its steps share a single client and rely on the state left by the
// steps before, so their order matters.
class EmulatorClients : public test_support::EmulatorTest {};

// True when no character of text falls outside alphabet. Empty text passes too, which is why the
// callers check the length separately.
bool AllOf(const std::string& text, std::string_view alphabet) {
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return alphabet.find(c) != std::string_view::npos; });
}

// These 62 characters are the ones expected in a client_id; the secret check appends "-" and "_",
// making 64.
constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

TEST_F(EmulatorClients, RoundTripWithDefaultsSecretsMergeRotateAndDelete) {
  HttpAnswer created = Api("POST", "clients", R"({"name":"web"})");
  ASSERT_EQ(created.status, 201) << created.body;
  json client = created.Json();
  const std::string id = client["client_id"];
  const std::string secret = client["client_secret"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_TRUE(AllOf(id, kAlphanumeric)) << id;
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_TRUE(AllOf(secret, std::string(kAlphanumeric) + "-_")) << secret;
  // The generated id and secret are spliced into the expected text, so the comparison can cover
  // the whole object: a default that is missing, changed or newly added makes it fail.
  EXPECT_EQ(client, json::parse(R"({
    "name":"web","client_id":")" +
                                id + R"(","client_secret":")" + secret + R"(",
    "grant_types":["authorization_code","implicit","refresh_token","client_credentials"],
    "token_endpoint_auth_method":"client_secret_post","is_first_party":true,
    "oidc_conformant":false,"is_token_endpoint_ip_header_trusted":false,
    "custom_login_page_on":true,"sso_disabled":false,"cross_origin_auth":false,
    "refresh_token":{"rotation_type":"non-rotating","expiration_type":"non-expiring",
      "leeway":0,"token_lifetime":2592000,"infinite_token_lifetime":true,
      "infinite_idle_token_lifetime":true,"idle_token_lifetime":1296000}})"));
  EXPECT_EQ(Api("GET", "clients/" + id).Json(), client);  // the secret is read back too

  // This PATCH plants the values that the next one merges into, replaces or removes. The next one
  // leaves out oidc_conformant and addons, to show that absent members survive.
  HttpAnswer patched = Api("PATCH", "clients/" + id, R"({
    "description":"d","oidc_conformant":true,"client_metadata":{"a":"1","b":"2"},
    "jwt_configuration":{"alg":"RS256","lifetime_in_seconds":300,"scopes":null},
    "addons":{"aws":{"principal":"p"}}})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  // Metadata merges key by key (null removes one); a nested object replaces the old one;
  // null removes a member.
  patched = Api("PATCH", "clients/" + id, R"({
    "client_metadata":{"b":null,"c":"3"},"jwt_configuration":{"alg":"HS256"},
    "description":null,"client_id":")" + id + R"("})");
  // Sending the client's own client_id back is accepted; a different one is refused further down.
  ASSERT_EQ(patched.status, 200) << patched.body;
  json merged = patched.Json();
  // Stored {"a":"1","b":"2"} patched with {"b":null,"c":"3"}: a is untouched, b is removed and c
  // is added.
  EXPECT_EQ(merged["client_metadata"], json::parse(R"({"a":"1","c":"3"})"));
  // The earlier lifetime_in_seconds of 300 is gone, because this object is replaced and not
  // merged.
  EXPECT_EQ(merged["jwt_configuration"], json::parse(R"({"alg":"HS256"})"));
  EXPECT_FALSE(merged.contains("description"));
  EXPECT_EQ(merged["oidc_conformant"], true);
  EXPECT_EQ(merged["addons"], json::parse(R"({"aws":{"principal":"p"}})"));
  EXPECT_EQ(merged["name"], "web");
  EXPECT_EQ(merged["client_secret"], secret);
  EXPECT_EQ(Api("GET", "clients/" + id).Json(), merged);

  ExpectError(Api("PATCH", "clients/" + id, R"({"client_id":"other"})"), 400);
  ExpectError(Api("PATCH", "clients/" + id, R"({"client_secret":"mine"})"), 400);
  // A refused PATCH must leave the stored client exactly as it was.
  EXPECT_EQ(Api("GET", "clients/" + id).Json(), merged);

  HttpAnswer rotated = Api("POST", "clients/" + id + "/rotate-secret", "null");
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  const std::string new_secret = rotated.Json()["client_secret"];
  EXPECT_NE(new_secret, secret);
  EXPECT_EQ(new_secret.size(), 64u);
  // Reading the client again shows that the new secret was stored, not merely answered.
  EXPECT_EQ(Api("GET", "clients/" + id).Json()["client_secret"], new_secret);

  // The empty body is passed explicitly, since Api would otherwise send its default of "null".
  EXPECT_EQ(Api("DELETE", "clients/" + id, "").status, 204);
  ExpectError(Api("GET", "clients/" + id), 404, "The client does not exist");
  // Deleting twice is not silently accepted: the second attempt answers 404, not 204.
  ExpectError(Api("DELETE", "clients/" + id, ""), 404, "The client does not exist");
  ExpectError(Api("POST", "clients/" + id + "/rotate-secret", "null"), 404);
}

// Creates one client per table row and checks the two members whose defaults vary with app_type.
// The last row gives both members itself, and its empty grant_types list must count as given, not
// as missing.
TEST_F(EmulatorClients, DefaultsDependOnAppTypeAndGivenMembersWin) {
  struct Case {
    std::string body;
    // A braced list of strings becomes a JSON array. The row that expects an empty one has to
    // write json::array(), because {} would make a null.
    json grant_types;
    std::string auth_method;
  };
  const Case cases[] = {
      {R"({"name":"a","app_type":"spa"})",
       {"authorization_code", "implicit", "refresh_token"},
       "none"},
      {R"({"name":"a","app_type":"native"})",
       {"authorization_code", "implicit", "refresh_token"},
       "none"},
      {R"({"name":"a","app_type":"non_interactive"})",
       {"client_credentials"},
       "client_secret_post"},
      {R"({"name":"a","app_type":"regular_web"})",
       {"authorization_code", "implicit", "refresh_token", "client_credentials"},
       "client_secret_post"},
      {R"({"name":"a","app_type":"spa","grant_types":[],
           "token_endpoint_auth_method":"client_secret_basic"})",
       json::array(), "client_secret_basic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    HttpAnswer answer = Api("POST", "clients", c.body);
    ASSERT_EQ(answer.status, 201) << answer.body;
    // JSON arrays compare element by element, so the order of the grant types matters as well.
    EXPECT_EQ(answer.Json()["grant_types"], c.grant_types);
    EXPECT_EQ(answer.Json()["token_endpoint_auth_method"], c.auth_method);
  }
  // Given members are stored as sent, nested ones included.
  const json full = json::parse(R"({"name":"m","is_first_party":false,"sso_disabled":true,
    "mobile":{"ios":{"team_id":"T","app_bundle_identifier":""}},
    "client_metadata":{"k":"v"},"callbacks":["https://a/cb"],"cross_origin_loc":"https://a"})");
  json stored = Api("POST", "clients", full.dump()).Json();
  // Indexing the non-const stored with an absent key yields null, so a member that was dropped
  // shows up as a mismatch under its own name.
  for (const auto& [key, value] : full.items()) EXPECT_EQ(stored[key], value) << key;
  // Five clients from the table plus the one just created.
  EXPECT_EQ(Api("GET", "clients?include_totals=true").Json()["total"], 6);
}

TEST_F(EmulatorClients, RefusesBadBodies) {
  // The bodies cover a missing, empty or mistyped name, a client_id chosen by the caller, and
  // members with wrong types or values. "CLIENT_SECRET_POST" and "Expiring" differ from accepted
  // values only in case, so these values must be matched case-sensitively.
  const char* bodies[] = {
      R"({})",
      R"({"description":"no name"})",
      R"({"name":""})",
      R"({"name":1})",
      R"({"name":"a","client_id":"chosen"})",
      R"({"name":"a","is_first_party":"yes"})",
      R"({"name":"a","client_metadata":{"k":1}})",
      R"({"name":"a","token_endpoint_auth_method":"CLIENT_SECRET_POST"})",
      R"({"name":"a","refresh_token":{"rotation_type":"sometimes"}})",
      R"({"name":"a","refresh_token":{"expiration_type":"Expiring"}})",
      R"({"name":"a","refresh_token":{"token_lifetime":-1}})",
      R"({"name":"a","refresh_token":{"leeway":1.5}})",
      R"({"name":"a","refresh_token":{"infinite_token_lifetime":"yes"}})",
      R"({"name":"a","refresh_token":"rotating"})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    ExpectError(Api("POST", "clients", body), 400);
  }
  // None of the refused requests may leave a client behind. Without include_totals the list is a
  // bare array.
  EXPECT_EQ(Api("GET", "clients").Json(), json::array());
}

// Checks that refresh_token is merged member by member, unlike jwt_configuration, which a PATCH
// replaces whole.
TEST_F(EmulatorClients, RefreshTokenMembersLeftOutKeepDefaultsOrWhatIsHeld) {
  HttpAnswer created = Api("POST", "clients",
                           R"({"name":"spa","refresh_token":{"rotation_type":"rotating",
                               "leeway":30}})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.Json()["client_id"];
  // Two members were given; the other five are filled in with defaults.
  EXPECT_EQ(created.Json()["refresh_token"], json::parse(R"({"rotation_type":"rotating",
    "expiration_type":"non-expiring","leeway":30,"token_lifetime":2592000,
    "infinite_token_lifetime":true,"infinite_idle_token_lifetime":true,
    "idle_token_lifetime":1296000})"));

  HttpAnswer patched = Api("PATCH", "clients/" + id,
                           R"({"refresh_token":{"expiration_type":"expiring",
                               "infinite_token_lifetime":false,"token_lifetime":600}})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  // rotation_type and the leeway of 30 come from the create, three members from this PATCH, and
  // the two idle settings are still the defaults.
  EXPECT_EQ(patched.Json()["refresh_token"], json::parse(R"({"rotation_type":"rotating",
    "expiration_type":"expiring","leeway":30,"token_lifetime":600,
    "infinite_token_lifetime":false,"infinite_idle_token_lifetime":true,
    "idle_token_lifetime":1296000})"));
  ExpectError(Api("PATCH", "clients/" + id, R"({"refresh_token":{"idle_token_lifetime":-5}})"),
              400);
  // The negative lifetime was refused as a whole, so the values from the successful PATCH are
  // still held.
  EXPECT_EQ(Api("GET", "clients/" + id).Json()["refresh_token"], patched.Json()["refresh_token"]);
}

TEST_F(EmulatorClients, ListIsPagedInCreationOrder) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Api("POST", "clients", json{{"name", "c" + std::to_string(i)}}.dump()).status, 201);
  }
  // Pages count from zero: with two per page, page 1 starts at index 2 and holds just c2, so
  // length is 1 while total stays 3.
  json page = Api("GET", "clients?include_totals=true&per_page=2&page=1").Json();
  EXPECT_EQ(page["start"], 2);
  EXPECT_EQ(page["limit"], 2);
  EXPECT_EQ(page["length"], 1);
  EXPECT_EQ(page["total"], 3);
  ASSERT_EQ(page["clients"].size(), 1u);
  EXPECT_EQ(page["clients"][0]["name"], "c2");
}

}  // namespace
