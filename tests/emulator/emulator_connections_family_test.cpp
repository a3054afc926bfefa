// The connections family: service defaults, strategies, names, PATCH, and
// the by-name lookup other families use.
#include <gtest/gtest.h>

#include "connections_family.h"
#include "emulator_fixture.h"

namespace {

using nlohmann::json;
using test_support::HttpAnswer;

// Drives the emulator's connections endpoints and checks what is stored and answered: defaults
// filled in by strategy on create, refusals, replacement by PATCH, listing, deletion and reset. A
// new tenant already holds two connections, so totals and page positions in these tests include
// them. Deleting a connection also reaches into the users family, which is why some tests create
// users first. The last test calls ConnectionsFamily directly with a request built by hand, to try
// the lookup by name that has no endpoint of its own here.
class EmulatorConnections : public test_support::EmulatorTest {};

TEST_F(EmulatorConnections, CreateAssignsIdAndServiceDefaults) {
  HttpAnswer created = Api("POST", "connections", R"({"name":"db","strategy":"Ossel"})");
  ASSERT_EQ(created.status, 201) << created.body;
  json connection = created.Json();
  const std::string id = connection["id"];
  EXPECT_EQ(id.rfind("con_", 0), 0u) << id;
  // The whole object is compared, with only the id taken from the answer, so an extra member fails
  // as well as a missing one. The strategy was sent as "Ossel" and is stored in lower case, and
  // realms defaults to a list holding the name.
  EXPECT_EQ(connection, json::parse(R"({"id":")" + id + R"(","name":"db","strategy":"ossel",
    "is_domain_connection":false,"realms":["db"],"enabled_clients":[],
    "options":{"brute_force_protection":true,"passwordPolicy":"good",
               "mfa":{"active":true,"return_enroll_settings":true}}})"));
  EXPECT_EQ(Api("GET", "connections/" + id).Json(), connection);

  json given = Api("POST", "connections", R"({"name":"corp","strategy":"SAMLP",
    "is_domain_connection":true,"realms":["corp.example"],"enabled_clients":["c1"],
    "options":{"totp":{"time_step":30}}})")
                   .Json();
  EXPECT_EQ(given["strategy"], "samlp");
  EXPECT_EQ(given["is_domain_connection"], true);
  EXPECT_EQ(given["realms"], json({"corp.example"}));
  // Defaults depend on the strategy: samlp gains set_user_root_attributes and none of the password
  // or mfa settings that ossel gets. The totp object that was sent stays beside it.
  EXPECT_EQ(given["options"],
            json::parse(R"({"totp":{"time_step":30},"set_user_root_attributes":"on_each_login"})"));

  // What is given wins over a default; passwordless connections get none.
  json database = Api("POST", "connections", R"({"name":"db2","strategy":"ossel",
    "options":{"brute_force_protection":false,"mfa":{"active":false}}})")
                      .Json();
  // Defaults are merged at the top level of options only. The mfa object that was sent stays as it
  // is and does not gain return_enroll_settings, while the absent passwordPolicy is filled in.
  EXPECT_EQ(database["options"], json::parse(R"({"brute_force_protection":false,
    "mfa":{"active":false},"passwordPolicy":"good"})"));
  json social = Api("POST", "connections", R"({"name":"gh","strategy":"github",
    "options":{"set_user_root_attributes":"on_first_login","scope":["read:user"]}})")
                    .Json();
  EXPECT_EQ(social["options"], json::parse(R"({"set_user_root_attributes":"on_first_login",
    "scope":["read:user"]})"));
  EXPECT_EQ(Api("POST", "connections", R"({"name":"mail","strategy":"email"})").Json()["options"],
            json::object());
}

TEST_F(EmulatorConnections, BadBodiesAndDuplicateNamesAreRefused) {
  ASSERT_EQ(Api("POST", "connections", R"({"name":"db","strategy":"ossel"})").status, 201);
  // The name alone makes a duplicate: the strategy differs here and the answer is still 409.
  ExpectError(Api("POST", "connections", R"({"name":"db","strategy":"sms"})"), 409,
              "A connection with the same name already exists");
  // The first four bodies have a missing, empty or unknown name or strategy, the next nine a bad
  // enabled_clients or options value, and the last an unknown top-level member. None uses the
  // taken name db, so no refusal can come from a duplicate, and a body accepted by mistake would
  // also raise the count checked at the end.
  for (const char* body : {
           R"({"name":"x"})",
           R"({"strategy":"ossel"})",
           R"({"name":"","strategy":"ossel"})",
           R"({"name":"x","strategy":"no-such-strategy"})",
           R"({"name":"x","strategy":"ossel","enabled_clients":[1]})",
           R"({"name":"x","strategy":"ossel","options":{"totp":{"length":"6"}}})",
           R"({"name":"x","strategy":"ossel","options":{"password_history":[]}})",
           R"({"name":"x","strategy":"oauth2","options":{"set_user_root_attributes":"never"}})",
           R"({"name":"x","strategy":"oauth2","options":{"scope":"openid"}})",
           R"({"name":"x","strategy":"oauth2","options":{"scripts":{"fetchUserProfile":1}}})",
           R"({"name":"x","strategy":"oauth2","options":{"authorizationURL":true}})",
           R"({"name":"x","strategy":"ossel","options":{"mfa":{"active":"yes"}}})",
           R"({"name":"x","strategy":"ossel","options":{"mfa":{"enforced":true}}})",
           R"({"name":"x","strategy":"ossel","display":"X"})",
       }) {
    SCOPED_TRACE(body);
    ExpectError(Api("POST", "connections", body), 400);
  }
  // The two a new tenant has, and the one created.
  EXPECT_EQ(Api("GET", "connections").Json().size(), 3u);
}

TEST_F(EmulatorConnections, PatchReplacesOptionsWholeAndKeepsNameAndStrategy) {
  json connection = Api("POST", "connections", R"({"name":"db","strategy":"ossel",
    "options":{"brute_force_protection":true,"passwordPolicy":"good"}})")
                        .Json();
  const std::string id = connection["id"];
  HttpAnswer patched = Api("PATCH", "connections/" + id,
                           R"({"options":{"passwordPolicy":"fair"},"enabled_clients":[]})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  // The options sent take the place of the stored object: brute_force_protection is gone, and no
  // default comes back as it would on create. Members that were not sent, such as realms, keep
  // their values.
  EXPECT_EQ(patched.Json()["options"], json::parse(R"({"passwordPolicy":"fair"})"));
  EXPECT_EQ(patched.Json()["enabled_clients"], json::array());
  EXPECT_EQ(patched.Json()["realms"], json({"db"}));

  // Both members are refused with a 400 rather than ignored, so a client has to leave them out of
  // a PATCH even when it changes nothing else.
  for (const char* body : {R"({"name":"other"})", R"({"strategy":"sms"})"}) {
    SCOPED_TRACE(body);
    ExpectError(Api("PATCH", "connections/" + id, body), 400);
  }
  ExpectError(Api("PATCH", "connections/con_none", "{}"), 404, "The connection does not exist");
}

TEST_F(EmulatorConnections, ListFiltersByExactNameAndPages) {
  for (const char* name : {"a", "b", "a b"}) {
    ASSERT_EQ(
        Api("POST", "connections", json({{"name", name}, {"strategy", "email"}}).dump()).status,
        201);
  }
  // The + in the query stands for a space, so this asks for "a b". The connections "a" and "b"
  // exist too, and a total of 1 shows that parts of a name do not match and that the total counts
  // matches, not the whole tenant.
  json page = Api("GET", "connections?include_totals=true&name=a+b&per_page=50").Json();
  EXPECT_EQ(page["total"], 1);
  ASSERT_EQ(page["connections"].size(), 1u);
  EXPECT_EQ(page["connections"][0]["name"], "a b");
  // A filter without a match still gives an empty array, not null or a missing member.
  EXPECT_EQ(Api("GET", "connections?include_totals=true&name=c").Json()["connections"],
            json::array());
  // After the tenant's two own connections.
  json last = Api("GET", "connections?include_totals=true&per_page=2&page=2").Json();
  EXPECT_EQ(last["total"], 5);
  ASSERT_EQ(last["connections"].size(), 1u);
  EXPECT_EQ(last["connections"][0]["name"], "a b");
}

// A new tenant's connections are listed and read like created ones, hold the
// users created in them, can be deleted, and come back with a reset.
TEST_F(EmulatorConnections, ANewTenantHasTwoConnectionsThatAResetRestores) {
  const json initial = Api("GET", "connections").Json();
  EXPECT_EQ(initial, json::parse(R"([
    {"id":"con_0000000000000001","name":"Username-Password-Authentication","strategy":"ossel",
     "is_domain_connection":false,"realms":["Username-Password-Authentication"],
     "enabled_clients":[],"options":{"brute_force_protection":true,"passwordPolicy":"good",
     "mfa":{"active":true,"return_enroll_settings":true}}},
    {"id":"con_0000000000000002","name":"google-oauth2","strategy":"google-oauth2",
     "is_domain_connection":false,"realms":["google-oauth2"],"enabled_clients":[],
     "options":{"set_user_root_attributes":"on_each_login"}}])"));
  EXPECT_EQ(Api("GET", "connections/con_0000000000000002").Json(), initial[1]);
  // Without include_totals the answer is the bare array, not an object with a connections member.
  EXPECT_EQ(Api("GET", "connections?name=google-oauth2").Json(), json::array({initial[1]}));
  // The names a tenant starts with are taken like any other.
  ExpectError(Api("POST", "connections", R"({"name":"google-oauth2","strategy":"github"})"), 409);

  const std::string user = Api("POST", "users", R"({"connection":"Username-Password-Authentication",
    "email":"a@example.com","password":"pw"})")
                               .Json()["user_id"];
  ExpectError(Api("POST", "users", R"({"connection":"google-oauth2","email":"b@example.com"})"),
              400);
  // The connection is changed before it is deleted, so the comparison after the reset would also
  // fail if the edited copy came back instead of the initial one.
  ASSERT_EQ(Api("PATCH", "connections/con_0000000000000001", R"({"enabled_clients":["c1"]})")
                .Json()["enabled_clients"],
            json({"c1"}));
  ASSERT_EQ(Api("DELETE", "connections/con_0000000000000001", "").status, 204);
  ExpectError(Api("GET", "users/" + user), 404);
  // This body was accepted before the delete. A connection that is missing makes it a bad request,
  // 400, while the missing user just above is a 404.
  ExpectError(Api("POST", "users", R"({"connection":"Username-Password-Authentication",
    "email":"a@example.com","password":"pw"})"),
              400, "The connection does not exist.");

  emulator_->Reset();
  // The comparison covers ids and order, so the two connections must return under the same fixed
  // ids.
  EXPECT_EQ(Api("GET", "connections").Json(), initial);
}

TEST_F(EmulatorConnections, OAuth2OptionsAreStoredAsSent) {
  // set_user_root_attributes is on_first_login here, not the on_each_login that other strategies
  // get by default, so a default written over the given value would be noticed.
  const char* options = R"({"authorizationURL":"https://idp.example/authorize",
    "tokenURL":"https://idp.example/token","scope":["openid","profile"],
    "scripts":{"fetchUserProfile":"function(a, c, cb) { cb(null, {}); }"},
    "set_user_root_attributes":"on_first_login"})";
  HttpAnswer created =
      Api("POST", "connections",
          R"({"name":"idp","strategy":"oauth2","options":)" + std::string(options) + "}");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.Json()["options"], json::parse(options));
}

// The service deletes a connection's users with it; users of other
// connections stay.
TEST_F(EmulatorConnections, DeleteTakesTheConnectionsUsersWithIt) {
  const std::string id =
      Api("POST", "connections", R"({"name":"db","strategy":"ossel"})").Json()["id"];
  ASSERT_EQ(Api("POST", "connections", R"({"name":"other","strategy":"ossel"})").status, 201);
  const std::string gone =
      Api("POST", "users", R"({"connection":"db","email":"a@example.com","password":"pw"})")
          .Json()["user_id"];
  // The same e-mail address exists in both connections as two users, so a delete that went by
  // address instead of connection would take this one too.
  const std::string kept =
      Api("POST", "users", R"({"connection":"other","email":"a@example.com","password":"pw"})")
          .Json()["user_id"];
  ASSERT_EQ(Api("DELETE", "connections/" + id, "").status, 204);
  ExpectError(Api("GET", "users/" + gone), 404);
  EXPECT_EQ(Api("GET", "users/" + kept).status, 200);
  // A connection of the same name made again starts without users.
  ASSERT_EQ(Api("POST", "connections", R"({"name":"db","strategy":"ossel"})").status, 201);
  EXPECT_EQ(
      Api("POST", "users", R"({"connection":"db","email":"a@example.com","password":"pw"})").status,
      201);
}

TEST_F(EmulatorConnections, DeleteAnswersNoContentThenNotFound) {
  const std::string id =
      Api("POST", "connections", R"({"name":"db","strategy":"ossel"})").Json()["id"];
  HttpAnswer deleted = Api("DELETE", "connections/" + id, "");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_TRUE(deleted.body.empty());
  // A repeated delete answers 404, not 204, so a client that retries after a lost answer has to
  // expect it.
  ExpectError(Api("DELETE", "connections/" + id, ""), 404, "The connection does not exist");
  ExpectError(Api("GET", "connections/" + id), 404, "The connection does not exist");
}

// The path is given already split, {"connections"} being the collection itself, so neither a
// server nor a token takes part. The arguments are taken by value and moved into the request.
ossel_emulator::ApiRequest Request(std::string method, std::vector<std::string> segments,
                                   std::string body = "") {
  ossel_emulator::ApiRequest request;
  request.method = std::move(method);
  request.segments = std::move(segments);
  request.content_type = "application/json";
  request.body = std::move(body);
  return request;
}

TEST(ConnectionsFamilyLookup, FindByNameGivesTheStoredConnectionOrNothing) {
  ossel_emulator::ConnectionsFamily family;
  EXPECT_FALSE(family.FindByName("db").has_value());
  // A newly constructed family holds the tenant's own connections without a Reset() first.
  EXPECT_TRUE(family.FindByName("Username-Password-Authentication").has_value());
  auto created =
      family.Handle(Request("POST", {"connections"}, R"({"name":"db","strategy":"ossel"})"));
  ASSERT_EQ(created.status, 201) << created.body;
  auto found = family.FindByName("db");
  ASSERT_TRUE(found.has_value());
  // The lookup gives the same object the create answered with, including the id and the defaults
  // filled in.
  EXPECT_EQ(*found, json::parse(created.body));
  EXPECT_FALSE(family.FindByName("DB").has_value()) << "names match exactly";
  family.Reset();
  EXPECT_FALSE(family.FindByName("db").has_value());
}

}  // namespace
