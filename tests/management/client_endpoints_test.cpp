/*
 * Checks how client, resource server and client grant records turn into JSON bodies and back. Full
 * bodies are decoded and encoded again to pin keys and field order, while small records pin what
 * is sent when a field is absent, null, empty or zero. The reading tests go the other way and
 * check how null, missing members and numbers arrive in a record, and how a page decides whether
 * another one follows. No client or connection is needed, since it all goes through the wire
 * functions and the records' own methods.
 */
#include <gtest/gtest.h>

#include <string>

#include "management/client.h"
#include "management/client_grant.h"
#include "management/resource_server.h"

namespace management {
namespace {

// Decodes a body written in table order and writes it back: a wrong key,
// a dropped field or a misplaced member shows up as a difference.
template <class T>
void ExpectRoundTrip(const std::string& body) {
  // Starts from an empty record, so whatever the encoded text holds must have come through Decode.
  // A failed ASSERT_TRUE leaves this function but not the calling test, and it requires the void
  // return type.
  T record;
  auto status = wire::Decode(body, record);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(wire::Encode(record), body);
}

TEST(ClientWireTest, EveryFieldKeepsItsKeyAndTableOrder) {
  ExpectRoundTrip<Client>(
      R"({"name":"app","description":"d","client_id":"cid","client_secret":"s","app_type":"spa",)"
      R"("logo_uri":"https://l","is_first_party":true,"is_token_endpoint_ip_header_trusted":false,)"
      R"("oidc_conformant":true,"callbacks":["https://cb"],"allowed_origins":["https://o"],)"
      R"("web_origins":["https://w"],"client_aliases":["alias"],"allowed_clients":["other"],)"
      R"("allowed_logout_urls":["https://out"],)"
      R"("jwt_configuration":{"lifetime_in_seconds":36000,"secret_encoded":true,)"
      R"("scopes":{"users":["read"]},"alg":"RS256"},)"
      R"("signing_keys":[{"cert":"c","kid":"k"}],"encryption_key":{"pub":"p","subject":"s"},)"
      R"("sso":false,"sso_disabled":true,"cross_origin_auth":false,"grant_types":["implicit"],)"
      R"("cross_origin_loc":"https://x","custom_login_page_on":true,"custom_login_page":"\u003cp\u003e",)"
      R"("custom_login_page_preview":"pre","form_template":"form",)"
      R"("addons":{"aws":{"principal":"p"},"box":{}},"token_endpoint_auth_method":"none",)"
      R"("client_metadata":{"a":"1","b":"2"},"mobile":{"ios":{"team_id":"t"}}})"
      "\n");
}

// "verificationLocation" is in camel case among snake-case keys and must stay so. The second scope
// has no description, and none may be added on the way back.
TEST(ResourceServerWireTest, EveryFieldKeepsItsKeyAndTableOrder) {
  ExpectRoundTrip<ResourceServer>(
      R"({"id":"rs1","name":"api","identifier":"https://api","scopes":[{"value":"read",)"
      R"("description":"Read"},{"value":"write"}],"signing_alg":"HS256","signing_secret":"sec",)"
      R"("allow_offline_access":true,"token_lifetime":7200,"token_lifetime_for_web":3600,)"
      R"("skip_consent_for_verifiable_first_party_clients":false,)"
      R"("verificationLocation":"https://v","options":{"k":"v"},"enforce_policies":true,)"
      R"("token_dialect":"access_token"})"
      "\n");
}

TEST(WireFormTest, BodiesOfTheFieldsThatNeedTwoStates) {
  Client only_name;
  only_name.Name = "app";
  ClientJWTConfiguration absent_scopes;
  // An explicit zero is a value and is sent, whereas the unset scopes next to it are left out.
  absent_scopes.LifetimeInSeconds = 0;
  ClientJWTConfiguration null_scopes;
  // A present value that holds null, as opposed to no value: this one is written as "scopes":null.
  null_scopes.Scopes = wire::Any(nullptr);
  // Unlike most unset fields, the scope of a grant is not dropped but written as null.
  ClientGrant never_set;
  never_set.ClientID = "cid";
  ClientGrant empty_scope;
  // Makes the list present but empty, which is sent as [] and so stays distinct from the null of a
  // grant whose scope was not set.
  empty_scope.Scope.emplace();
  ClientGrant only_scope;
  only_scope.Scope = wire::List<wire::Any>{"read:users", "write:users"};
  Client loc;
  loc.CrossOriginLocation = "https://a.example/?a&b";
  ResourceServer verification;
  verification.VerificationLocation = "https://v";

  struct Case {
    const char* what;
    std::string body;
    std::string want;
  } cases[] = {
      {"client with only a name", wire::Encode(only_name), "{\"name\":\"app\"}\n"},
      {"nothing in scopes is left out", wire::Encode(absent_scopes),
       "{\"lifetime_in_seconds\":0}\n"},
      {"an absent map in scopes is null", wire::Encode(null_scopes), "{\"scopes\":null}\n"},
      {"grant scope never set", wire::Encode(never_set),
       "{\"client_id\":\"cid\",\"scope\":null}\n"},
      {"grant scope empty", wire::Encode(empty_scope), "{\"scope\":[]}\n"},
      {"grant update with only scope", wire::Encode(only_scope),
       "{\"scope\":[\"read:users\",\"write:users\"]}\n"},
      {"shortened origin key, escaped &", wire::Encode(loc),
       "{\"cross_origin_loc\":\"https://a.example/?a\\u0026b\"}\n"},
      {"camel-case verification key", wire::Encode(verification),
       "{\"verificationLocation\":\"https://v\"}\n"},
      {"empty client", Client{}.String(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.body, c.want) << c.what;
}

TEST(WireFormTest, ReadingKeepsBothStatesApartAndNumbersAsDoubles) {
  Client client;
  ASSERT_TRUE(wire::Decode(R"({"addons":{"aws":{"lifetime_in_seconds":3600}},)"
                           R"("mobile":{"android":{"sha":[1,2.5]}},)"
                           R"("jwt_configuration":{"scopes":null,"alg":"HS256"}})",
                           client)
                  .ok());
  const auto& lifetime = client.Addons.at("aws").at("lifetime_in_seconds");
  // The body says 3600 without a fraction, yet it is stored as a double, as are numbers nested in
  // arrays.
  EXPECT_TRUE(lifetime.is_number_float());
  EXPECT_EQ(lifetime.get<double>(), 3600.0);
  EXPECT_TRUE(client.Mobile.at("android").at("sha").at(0).is_number_float());
  ASSERT_NE(client.GetJWTConfiguration(), nullptr);
  EXPECT_EQ(client.GetJWTConfiguration()->GetAlgorithm(), "HS256");
  // A null in the body reads as absent, so a record written with null scopes does not read back to
  // the same state.
  EXPECT_FALSE(client.JWTConfiguration->Scopes.has_value());
  // The getter gives 0 for a missing lifetime, so it cannot tell absent from zero; the field
  // itself can.
  EXPECT_EQ(client.GetJWTConfiguration()->GetLifetimeInSeconds(), 0);

  ClientGrant grant;
  ASSERT_TRUE(wire::Decode(R"({"id":"g","scope":[]})", grant).ok());
  ASSERT_TRUE(grant.Scope.has_value());
  EXPECT_TRUE(grant.Scope->empty());
  // Decodes into the same grant again on purpose: the null clears the scope set by the first body,
  // while the id, which this body does not mention, survives.
  ASSERT_TRUE(wire::Decode(R"({"scope":null})", grant).ok());
  EXPECT_FALSE(grant.Scope.has_value());
  EXPECT_EQ(grant.GetID(), "g");  // a missing member leaves the field as it was
}

TEST(WireFormTest, PagesReadTheirItemsAndPagingHeader) {
  ClientGrantList page;
  ASSERT_TRUE(wire::Decode(R"({"start":100,"limit":50,"length":20,"total":120,)"
                           R"("client_grants":[{"id":"a","scope":["s"]},null]})",
                           page)
                  .ok());
  // The null in the list still takes a place, as an empty grant with an empty id.
  ASSERT_EQ(page.ClientGrants.size(), 2u);
  EXPECT_EQ(page.ClientGrants[0].GetID(), "a");
  EXPECT_EQ(page.ClientGrants[1].GetID(), "");
  // Start 100 plus length 20 reaches the total of 120, so this is the last page. With start 50 the
  // sum is 70, and more follows.
  EXPECT_FALSE(page.HasNext());
  page.Start = 50;
  EXPECT_TRUE(page.HasNext());

  ClientList clients;
  ASSERT_TRUE(wire::Decode(R"({"total":3,"clients":[{"client_id":"c"}]})", clients).ok());
  EXPECT_EQ(clients.Clients.at(0).GetClientID(), "c");
  // With start and length missing, both count as zero, which is below the total of 3.
  EXPECT_TRUE(clients.HasNext());
  ResourceServerList servers;
  ASSERT_TRUE(wire::Decode(R"({"resource_servers":[{"id":"r"}]})", servers).ok());
  EXPECT_EQ(servers.ResourceServers.at(0).GetID(), "r");
  // No paging members at all means a total of zero, so there is no next page.
  EXPECT_FALSE(servers.HasNext());
}

}  // namespace
}  // namespace management
