// The provider's data sources read through the plug-in's dispatcher from a
// local tenant: found, not found, ambiguous, both or neither lookups, paging.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"
#include "framework/provider_dispatcher.h"
#include "ossel/provider.h"

namespace ossel {
namespace {

using nlohmann::json;

// Runs data source reads end to end: each test creates objects in the emulated tenant over its
// API, then asks the dispatcher to read them and compares state, diagnostics and request counts.
// SetUp must configure the provider first, because the dispatcher member keeps that configuration
// for the calls a test makes later. Both sides meet in the emulator: Created writes to it
// directly, Read goes through the provider, and ApiRequests counts what its journal recorded.
// GoogleTest builds a new fixture object per test, so no dispatcher state passes from one test to
// the next.
class DataSourceReadTest : public test_support::EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    const json answer =
        Call("configure_provider", {{"config",
                                     {{"domain", emulator_->domain()},
                                      {"client_id", emulator_->client_id()},
                                      {"client_secret", emulator_->client_secret()}}}});
    ASSERT_TRUE(answer["diagnostics"].empty()) << answer.dump();
  }

  // Dispatch answers with a variant, and an alternative other than json counts as a failure of the
  // call itself, not as a diagnostic. The check does not stop the test; the caller then gets a
  // null json.
  json Call(const std::string& method, const json& params) {
    const auto answer = dispatcher_.Dispatch(method, params);
    const auto* result = std::get_if<json>(&answer);
    EXPECT_NE(result, nullptr) << method;
    return result ? *result : json();
  }
  json Read(const std::string& type, const json& config) {
    return Call("read_data_source", {{"type", type}, {"config", config}});
  }
  // Creates an object past the provider and returns the tenant's answer, from which the tests take
  // generated values such as client_id. Either 200 or 201 counts as success.
  json Created(const std::string& path, const json& body) {
    const auto answer = Api("POST", path, body.dump());
    EXPECT_TRUE(answer.status == 200 || answer.status == 201) << path << ": " << answer.body;
    return answer.Json();
  }
  std::size_t ApiRequests() const { return JournalFor("/api/v2/").size(); }

  framework::ProviderDispatcher dispatcher_{Provider()};
};

// Gives an empty text when there are no diagnostics, so comparing with an expected error fails
// normally instead of indexing an empty array.
std::string FirstSummary(const json& answer) {
  const json& diagnostics = answer["diagnostics"];
  return diagnostics.empty() ? "" : diagnostics[0]["summary"].get<std::string>();
}

TEST_F(DataSourceReadTest, EachDataSourceFindsItsObjectAndNamesWhatItDidNotFind) {
  const json deploy = Created("clients", {{"name", "Deploy bot"}, {"app_type", "non_interactive"}});
  // Two objects share this name on purpose: the lookup by name has to report both and point to
  // client_id.
  Created("clients", {{"name", "Twin"}});
  Created("clients", {{"name", "Twin"}});
  // Contains the whole name "Deploy bot". If the lookup matched parts of names, the first case
  // below would find two objects instead of one.
  Created("clients", {{"name", "Deploy bot (old)"}});
  const json connection = Created("connections", {{"name", "db-main"}, {"strategy", "ossel"}});
  const std::string identifier = "https://api.example.com/orders/v1";
  const json api = Created(
      "resource-servers",
      {{"name", "Orders"}, {"identifier", identifier}, {"scopes", {{{"value", "read:orders"}}}}});
  const json role = Created("roles", {{"name", "reader"}});
  const std::string role_id = role["id"];
  // The role's permission names the API's identifier and scope, so the API is created before this
  // request. A failure ends the test here, as the later checks on the role depend on it.
  ASSERT_LT(
      Api("POST", "roles/" + role_id + "/permissions",
          json{{"permissions",
                {{{"resource_server_identifier", identifier}, {"permission_name", "read:orders"}}}}}
              .dump())
          .status,
      300);
  const json user = Created("users", {{"connection", "Username-Password-Authentication"},
                                      {"email", "ada@example.com"},
                                      {"password", "Secret-123"}});
  const std::string user_id = user["user_id"];
  ASSERT_LT(Api("POST", "users/" + user_id + "/roles", json{{"roles", {role_id}}}.dump()).status,
            300);

  // Rows that expect success leave out the last member, which makes error an empty string; that is
  // what the loop branches on. Rows that expect an error set attribute to null, so it must not be
  // used as a key for them.
  const struct {
    const char* type;
    json config;
    const char* attribute;  // found: this attribute ...
    json expected;          // ... holds this value
    std::string error;      // otherwise the error, whole
  } cases[] = {
      {"ossel_client", {{"name", "Deploy bot"}}, "client_id", deploy["client_id"]},
      {"ossel_client", {{"client_id", deploy["client_id"]}}, "name", "Deploy bot"},
      {"ossel_client",
       {{"name", "Nobody"}},
       nullptr,
       nullptr,
       "data source ossel_client: no object has name \"Nobody\""},
      {"ossel_client",
       {{"name", "deploy bot"}},
       nullptr,
       nullptr,
       "data source ossel_client: no object has name \"deploy bot\""},
      {"ossel_client",
       {{"client_id", "nope"}},
       nullptr,
       nullptr,
       "data source ossel_client: no object has client_id \"nope\""},
      {"ossel_client",
       {{"client_id", ""}},
       nullptr,
       nullptr,
       "data source ossel_client: no object has client_id \"\""},
      {"ossel_client",
       {{"name", "Twin"}},
       nullptr,
       nullptr,
       "data source ossel_client: 2 objects have name \"Twin\"; use client_id to pick one"},
      {"ossel_connection", {{"name", "db-main"}}, "connection_id", connection["id"]},
      {"ossel_connection", {{"connection_id", connection["id"]}}, "strategy", "ossel"},
      {"ossel_connection",
       {{"name", "db-other"}},
       nullptr,
       nullptr,
       "data source ossel_connection: no object has name \"db-other\""},
      {"ossel_resource_server", {{"identifier", identifier}}, "resource_server_id", api["id"]},
      {"ossel_resource_server", {{"resource_server_id", api["id"]}}, "identifier", identifier},
      {"ossel_resource_server",
       {{"identifier", "https://api.example.com/none"}},
       nullptr,
       nullptr,
       "data source ossel_resource_server: no object has identifier "
       "\"https://api.example.com/none\""},
      {"ossel_role", {{"name", "reader"}}, "role_id", role_id},
      {"ossel_role", {{"role_id", role_id}}, "name", "reader"},
      {"ossel_role",
       {{"name", "writer"}},
       nullptr,
       nullptr,
       "data source ossel_role: no object has name \"writer\""},
      {"ossel_user", {{"user_id", user_id}}, "roles", json::array({role_id})},
      {"ossel_user",
       {{"user_id", "ossel|nobody"}},
       nullptr,
       nullptr,
       "data source ossel_user: no object has user_id \"ossel|nobody\""},
      {"ossel_tenant", json::object(), "management_api_identifier",
       "https://" + emulator_->domain() + "/api/v2/"},
  };
  for (const auto& c : cases) {
    const json answer = Read(c.type, c.config);
    const std::string what = std::string(c.type) + " " + c.config.dump();
    if (c.error.empty()) {
      ASSERT_TRUE(answer["diagnostics"].empty()) << what << ": " << answer.dump();
      EXPECT_EQ(answer["state"]["attributes"][c.attribute], c.expected) << what;
      // The state's id is checked apart from the attributes, as a row compares just one attribute.
      EXPECT_FALSE(answer["state"]["id"].get<std::string>().empty()) << what;
    } else {
      EXPECT_TRUE(answer["state"].is_null()) << what;
      // The whole text is compared, so a changed wording or a wrong count of matches fails here.
      EXPECT_EQ(FirstSummary(answer), c.error) << what;
    }
  }

  // The role comes with its permissions, the tenant with its domain.
  const json reader = Read("ossel_role", {{"name", "reader"}})["state"]["attributes"];
  ASSERT_EQ(reader["permissions"].size(), 1u) << reader.dump();
  EXPECT_EQ(reader["permissions"][0]["name"], "read:orders");
  EXPECT_EQ(reader["permissions"][0]["resource_server_identifier"], identifier);
  EXPECT_EQ(Read("ossel_tenant", json::object())["state"]["attributes"]["domain"],
            emulator_->domain());
}

// Validation and the read must both refuse these configurations, with the same first message.
// ossel_user has just the empty case, since user_id is the one lookup tested for it.
TEST_F(DataSourceReadTest, BothLookupsOrNeitherFailBeforeAnyRequest) {
  const struct {
    const char* type;
    json config;
  } cases[] = {
      {"ossel_client", {{"name", "a"}, {"client_id", "b"}}},
      {"ossel_client", json::object()},
      {"ossel_connection", {{"name", "a"}, {"connection_id", "b"}}},
      {"ossel_connection", json::object()},
      {"ossel_resource_server", {{"identifier", "a"}, {"resource_server_id", "b"}}},
      {"ossel_resource_server", json::object()},
      {"ossel_role", {{"name", "a"}, {"role_id", "b"}}},
      {"ossel_role", json::object()},
      {"ossel_user", json::object()},
  };
  // Taken after SetUp, so requests made while configuring do not count towards the comparison at
  // the end.
  const std::size_t before = ApiRequests();
  for (const auto& c : cases) {
    const std::string what = std::string(c.type) + " " + c.config.dump();
    const json validated =
        Call("validate_data_source_config",
             {{"type", c.type}, {"config", c.config}, {"unknown", json::array()}});
    // Has to stop the test when it fails, since the next check indexes the first diagnostic.
    ASSERT_FALSE(validated["diagnostics"].empty()) << what;
    EXPECT_EQ(validated["diagnostics"][0]["severity"], "error") << what;
    const json read = Read(c.type, c.config);
    EXPECT_TRUE(read["state"].is_null()) << what;
    EXPECT_EQ(FirstSummary(read), FirstSummary(validated)) << what;
  }
  EXPECT_EQ(ApiRequests(), before);
}

TEST_F(DataSourceReadTest, LookupsByNameWalkEveryPageAndTheListTakesThemAll) {
  // 1,000 applications; the one looked up is on the fifth page of 100.
  for (int i = 0; i < 1000; ++i) {
    // Number 450 loses its "app-450" name, so "Page five" occurs once and the lookup is not
    // ambiguous.
    const std::string name = i == 450 ? "Page five" : "app-" + std::to_string(i);
    Created("clients", {{"name", name}, {"app_type", i % 4 == 0 ? "spa" : "regular_web"}});
  }
  // Counted after the creates, so the difference below covers the lookup alone.
  const std::size_t before = ApiRequests();
  const json found = Read("ossel_client", {{"name", "Page five"}});
  ASSERT_TRUE(found["diagnostics"].empty()) << found.dump();
  EXPECT_EQ(found["state"]["attributes"]["name"], "Page five");
  // Every page of the walk, then the read of the one found.
  EXPECT_GE(ApiRequests() - before, 6u);

  const json spas = Read("ossel_clients", {{"app_types", {"spa"}}});
  ASSERT_TRUE(spas["diagnostics"].empty()) << spas.dump();
  // Every fourth number from 0 to 996 is a spa, which gives 250. Number 450 leaves a remainder of
  // 2, so the renamed one is not among them.
  EXPECT_EQ(spas["state"]["attributes"]["clients"].size(), 250u);
  // The filter matches inside the name, hyphen included: "app-990" has "-99" but "app-199" does
  // not. Both types in use are listed, so the type filter removes nothing here.
  const json nines =
      Read("ossel_clients", {{"name_filter", "-99"}, {"app_types", {"spa", "regular_web"}}});
  ASSERT_TRUE(nines["diagnostics"].empty()) << nines.dump();
  // app-99 and app-990 ... app-999.
  const json& listed = nines["state"]["attributes"]["clients"];
  // 1 + 10 = 11 names. The list must not be empty for the checks on its first element.
  ASSERT_EQ(listed.size(), 11u) << listed.dump();
  EXPECT_EQ(listed[0]["name"], "app-99");
  // 99 leaves a remainder of 3 when divided by 4, so it was created as regular_web.
  EXPECT_EQ(listed[0]["app_type"], "regular_web");
  EXPECT_FALSE(listed[0]["client_id"].get<std::string>().empty());
  const json gizmos = Read("ossel_clients", {{"app_types", {"spa", "gizmo"}}});
  EXPECT_TRUE(gizmos["state"].is_null());
  // Positions count from zero: "spa" is app_types.0 and passes, "gizmo" is app_types.1 and is the
  // one reported.
  EXPECT_NE(FirstSummary(gizmos).find("expected app_types.1 to be one of"), std::string::npos)
      << gizmos.dump();
  const json everything = Read("ossel_clients", json::object());
  EXPECT_EQ(everything["state"]["attributes"]["clients"].size(), 1000u);
}

// The schema has to mark the secret as sensitive and computed, while the read still returns its
// real value.
TEST_F(DataSourceReadTest, TheSecretIsReadAndServedAsSensitive) {
  const json client = Created("clients", {{"name", "Keeper"}});
  const json schema = Call("schema", json::object());
  const json& attribute = schema["data_sources"]["ossel_client"]["attributes"]["client_secret"];
  EXPECT_EQ(attribute["sensitive"], true);
  EXPECT_EQ(attribute["computed"], true);
  const json read = Read("ossel_client", {{"name", "Keeper"}});
  EXPECT_EQ(read["state"]["attributes"]["client_secret"], client["client_secret"]);
  // Without this, two empty secrets would satisfy the comparison above.
  EXPECT_FALSE(client["client_secret"].get<std::string>().empty());
}

}  // namespace
}  // namespace ossel
