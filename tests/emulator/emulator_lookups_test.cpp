// The lookups beside the CRUD routes: users by email, a user's permissions
// through its roles, a role's users, and an API read by its identifier.
#include <gtest/gtest.h>

#include "emulator_fixture.h"

namespace {

using nlohmann::json;
using test_support::HttpAnswer;

// Tests seed the emulator through its own POST routes and then query the lookups. The helpers hand
// back the created JSON or its id, so expectations are tied to ids the emulator assigned rather
// than to fixed ones.
class EmulatorLookups : public test_support::EmulatorTest {
 protected:
  // Accepts any status below 300 because the families differ: creating a role answers 200, a
  // resource server 201. A function that returns a value cannot use ASSERT, so after a refusal the
  // error body is still returned, and a caller that converts its absent id to a string gets a json
  // exception.
  json Created(const std::string& path, const json& body) {
    HttpAnswer answer = Api("POST", path, body.dump());
    EXPECT_LT(answer.status, 300) << path << ": " << answer.body;
    return answer.Json();
  }
  std::string User(const std::string& email) {
    return Created("users", {{"connection", "Username-Password-Authentication"},
                             {"email", email},
                             {"password", "Secret-123"}})["user_id"];
  }
  // A user id holds a '|', which goes into the path as %7C. Just the first one is replaced, and an
  // id without any makes replace throw std::out_of_range, because find returns npos.
  static std::string Escaped(std::string id) { return id.replace(id.find('|'), 1, "%7C"); }
};

TEST_F(EmulatorLookups, UsersByEmailMatchTheWholeAddressInAnyLetterCase) {
  const std::string ada = User("ada@example.com");
  // A neighbour that shares the first letters; a looser match than the whole address could return
  // two users below.
  User("adam@example.com");
  HttpAnswer found = Api("GET", "users-by-email?email=ADA%40example.com");
  ASSERT_EQ(found.status, 200) << found.body;
  ASSERT_EQ(found.Json().size(), 1u) << found.body;
  EXPECT_EQ(found.Json()[0]["user_id"], ada);
  // An address nobody has is a successful, empty answer, whereas leaving out the parameter is a
  // 400.
  HttpAnswer none = Api("GET", "users-by-email?email=eve%40example.com");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.Json(), json::array());
  ExpectError(Api("GET", "users-by-email"), 400);
  ExpectError(Api("POST", "users-by-email?email=a%40b.c", "{}"), 405);
}

TEST_F(EmulatorLookups, PermissionsComeThroughRolesAndRolesListTheirUsers) {
  // The API has to come first: a role permission is accepted only if it names a scope of an
  // existing API.
  Created("resource-servers",
          {{"name", "Orders"},
           {"identifier", "https://orders"},
           {"scopes", {{{"value", "read:orders"}}, {{"value", "write:orders"}}}}});
  const std::string reader = Created("roles", {{"name", "reader"}})["id"];
  const std::string writer = Created("roles", {{"name", "writer"}})["id"];
  const auto grant = [&](const std::string& role, const std::vector<std::string>& names) {
    json permissions = json::array();
    for (const auto& name : names) {
      permissions.push_back(
          {{"resource_server_identifier", "https://orders"}, {"permission_name", name}});
    }
    EXPECT_LT(
        Api("POST", "roles/" + role + "/permissions", json{{"permissions", permissions}}.dump())
            .status,
        300);
  };
  grant(reader, {"read:orders"});
  // Ada will hold both roles, so read:orders reaches her twice and write:orders once.
  grant(writer, {"read:orders", "write:orders"});
  const std::string ada = User("ada@example.com");
  const std::string bob = User("bob@example.com");
  EXPECT_LT(
      Api("POST", "users/" + Escaped(ada) + "/roles", json{{"roles", {reader, writer}}}.dump())
          .status,
      300);
  EXPECT_LT(
      Api("POST", "users/" + Escaped(bob) + "/roles", json{{"roles", {reader}}}.dump()).status,
      300);

  HttpAnswer permissions = Api("GET", "users/" + Escaped(ada) + "/permissions");
  ASSERT_EQ(permissions.status, 200) << permissions.body;
  const json listed = permissions.Json();
  // Three grants collapse into two permissions, and each lists the roles it came through under
  // sources.
  ASSERT_EQ(listed.size(), 2u) << permissions.body;
  EXPECT_EQ(listed[0]["permission_name"], "read:orders");
  EXPECT_EQ(listed[0]["sources"].size(), 2u) << "granted by both roles, listed once";
  EXPECT_EQ(listed[1]["permission_name"], "write:orders");
  EXPECT_EQ(listed[1]["sources"][0]["source_name"], "writer");
  HttpAnswer paged = Api("GET", "users/" + Escaped(ada) + "/permissions?include_totals=true");
  // The total counts distinct permissions, 2, not the 3 grants behind them.
  EXPECT_EQ(paged.Json()["total"], 2);

  HttpAnswer holders = Api("GET", "roles/" + reader + "/users");
  ASSERT_EQ(holders.status, 200) << holders.body;
  ASSERT_EQ(holders.Json().size(), 2u) << holders.body;
  // Ada was given the role before bob and is listed first.
  EXPECT_EQ(holders.Json()[0]["user_id"], ada);
  EXPECT_EQ(holders.Json()[0]["email"], "ada@example.com");
  EXPECT_EQ(Api("GET", "roles/" + writer + "/users").Json().size(), 1u);

  ExpectError(Api("GET", "users/ossel%7Cnobody/permissions"), 404);
  ExpectError(Api("GET", "roles/rol_nobody/users"), 404);
  // The role exists here, so the 405 is about the method and not about an unknown object.
  ExpectError(Api("POST", "roles/" + reader + "/users", "{}"), 405);
}

TEST_F(EmulatorLookups, AnApiReadsByItsIdentifierAsOneEscapedSegment) {
  const json api = Created("resource-servers",
                           {{"name", "Orders"}, {"identifier", "https://api.example.com/orders"}});
  // Each slash travels as %2F, which keeps the whole identifier in one path segment; plain slashes
  // would split it into several.
  HttpAnswer by_identifier = Api("GET", "resource-servers/https%3A%2F%2Fapi.example.com%2Forders");
  ASSERT_EQ(by_identifier.status, 200) << by_identifier.body;
  EXPECT_EQ(by_identifier.Json()["id"], api["id"]);
  EXPECT_EQ(Api("GET", "resource-servers/" + api["id"].get<std::string>()).Json()["name"],
            "Orders");
  ExpectError(Api("GET", "resource-servers/https%3A%2F%2Fnone"), 404);
}

}  // namespace
