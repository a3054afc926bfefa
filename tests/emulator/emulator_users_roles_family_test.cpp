// The users and roles families over HTTPS: what the tenant checks, derives,
// merges and pages.
#include <gtest/gtest.h>

#include "emulator_fixture.h"

namespace {

using nlohmann::json;
using test_support::HttpAnswer;

// Supplies role ids for request bodies and escaped user ids for paths. The tests create users and
// roles over the API and then check what the emulator kept, derived or dropped.
class EmulatorUsersRoles : public test_support::EmulatorTest {
 protected:
  // Creating a role answers 200, not 201. If the answer is an object without an id, value() gives
  // an empty string instead of throwing, so the recorded failure is followed by requests with an
  // empty id.
  std::string MakeRole(const std::string& name) {
    HttpAnswer created = Api("POST", "roles", json{{"name", name}}.dump());
    EXPECT_EQ(created.status, 200) << created.body;
    return created.Json().value("id", "");
  }
  // The '|' in a user id is sent as %7C. An id without one makes replace throw std::out_of_range.
  static std::string Escaped(std::string id) { return id.replace(id.find('|'), 1, "%7C"); }
};

// One JSON member without braces. Callers put the opening brace before it and start whatever
// follows with a comma.
constexpr char kDb[] = R"("connection":"Username-Password-Authentication")";

TEST_F(EmulatorUsersRoles, UsersNeedADatabaseConnectionAndUniqueEmails) {
  HttpAnswer created =
      Api("POST", "users",
          std::string("{") + kDb +
              R"(,"email":"alice@example.com","password":"pw","verify_email":true,)"
              R"("user_metadata":{"a":1,"gone":null}})");
  ASSERT_EQ(created.status, 201) << created.body;
  const json user = created.Json();
  const std::string id = user["user_id"];
  EXPECT_EQ(id.rfind("ossel|", 0), 0u);
  // Six characters for the prefix "ossel|" and 24 generated ones.
  EXPECT_EQ(id.size(), 6u + 24u);
  EXPECT_EQ(user["nickname"], "alice") << "derived from the e-mail";
  EXPECT_EQ(user["email_verified"], false);
  // A null metadata key is dropped at creation too, not just in a PATCH.
  EXPECT_EQ(user["user_metadata"], json::parse(R"({"a":1})"));
  EXPECT_EQ(user["identities"][0]["connection"], "Username-Password-Authentication");
  // These steer the creation and are not members of the user; the connection shows up under
  // identities instead.
  for (const char* hidden : {"password", "verify_email", "connection"}) {
    EXPECT_FALSE(user.contains(hidden)) << hidden;
  }
  EXPECT_EQ(Api("GET", "users/" + Escaped(id)).Json(), user);

  ExpectError(Api("POST", "users", std::string("{") + kDb + R"(,"email":"alice@example.com"})"),
              409, "The user already exists.");
  // Naming a connection is not enough: one that exists nowhere, one of another kind and none at
  // all get the same 400.
  ExpectError(Api("POST", "users", R"({"connection":"google-oauth2"})"), 400);
  ExpectError(Api("POST", "users", R"({"connection":"nowhere"})"), 400);
  ExpectError(Api("POST", "users", R"({"email":"b@example.com"})"), 400);
  ExpectError(Api("POST", "users", std::string("{") + kDb + R"(,"password":""})"), 400);
  ExpectError(Api("POST", "users", std::string("{") + kDb + R"(,"colour":"red"})"), 400);
  HttpAnswer given = Api("POST", "users", std::string("{") + kDb + R"(,"user_id":"bob"})");
  // A given id still gets the prefix, so bob is stored as ossel|bob.
  EXPECT_EQ(given.Json()["user_id"], "ossel|bob");
}

TEST_F(EmulatorUsersRoles, PatchMergesMetadataByKeyAndGuardsTheConnection) {
  const json user =
      Api("POST", "users",
          std::string("{") + kDb + R"(,"username":"al","app_metadata":{"a":1,"b":{"c":2}}})")
          .Json();
  const std::string path = "users/" + Escaped(user["user_id"]);
  // Leaves out the connection on purpose: touching the username requires it, and the metadata in
  // the same body does not make the request pass.
  HttpAnswer patched =
      Api("PATCH", path,
          R"({"app_metadata":{"a":null,"b":{"d":3},"n":9007199254740993},"username":""})");
  ASSERT_EQ(patched.status, 400) << "a username needs the connection";
  patched =
      Api("PATCH", path,
          std::string("{") + kDb +
              R"(,"app_metadata":{"a":null,"b":{"d":3},"n":9007199254740993},"username":""})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  // The number is 2^53 + 1, which a double cannot hold and would round to 9007199254740992.
  // Searching the raw text shows whether the digits survived.
  EXPECT_EQ(patched.body.find("9007199254740993") != std::string::npos, true) << patched.body;
  // The merge goes one level deep. From {"a":1,"b":{"c":2}}, the null removes a, b is replaced as
  // a whole and loses c, and n is added.
  EXPECT_EQ(patched.Json()["app_metadata"], json::parse(R"({"b":{"d":3},"n":9007199254740993})"));
  // An empty username removes the member instead of storing an empty text.
  EXPECT_FALSE(patched.Json().contains("username"));
  patched = Api("PATCH", path, R"({"app_metadata":{"b":null,"n":null}})");
  // Once the last keys are removed, the metadata object itself disappears from the user.
  EXPECT_FALSE(patched.Json().contains("app_metadata")) << patched.body;
  ExpectError(Api("PATCH", path, R"({"connection":"google-oauth2","email":"x@example.com"})"), 400);
  ExpectError(Api("PATCH", path, R"({"user_id":"someone-else"})"), 400);
}

TEST_F(EmulatorUsersRoles, UserRolesAreIdempotentAndPaged) {
  const std::string path =
      "users/" + Escaped(Api("POST", "users", std::string("{") + kDb + "}").Json()["user_id"]) +
      "/roles";
  std::vector<std::string> roles;
  json all = json::array();
  // 55 roles are more than the default page of 50, so the list needs a second page.
  for (int i = 0; i < 55; ++i) {
    roles.push_back(MakeRole("role-" + std::to_string(i)));
    all.push_back(roles.back());
  }
  ExpectError(Api("POST", "roles", R"({"name":"role-0"})"), 409);
  ASSERT_EQ(Api("POST", path, json{{"roles", all}}.dump()).status, 204);
  ASSERT_EQ(Api("POST", path, json{{"roles", {roles[0]}}}.dump()).status, 204) << "no-op";
  // An unknown role in the body is a 400, whereas an unknown role in the path is a 404.
  ExpectError(Api("POST", path, R"({"roles":["rol_missing"]})"), 400);
  EXPECT_EQ(Api("GET", path).Json().size(), 50u) << "50 a page by default";
  const json second = Api("GET", path + "?page=1&include_totals=true").Json();
  // Still 55, so giving role 0 a second time added nothing. Page 1 starts at index 50, and the
  // roles keep the order in which they were assigned.
  EXPECT_EQ(second["total"], 55);
  EXPECT_EQ(second["roles"][0]["id"], roles[50]);

  // An id the user does not hold is skipped, and the other role in the same request is still
  // removed.
  ASSERT_EQ(Api("DELETE", path, json{{"roles", {roles[0], "rol_never_held"}}}.dump()).status, 204);
  ASSERT_EQ(Api("DELETE", "roles/" + roles[1]).status, 204);
  // 55 less one removed from the user and one deleted as a role leaves 53. The larger page size is
  // needed because the default would stop at 50.
  EXPECT_EQ(Api("GET", path + "?per_page=100").Json().size(), 53u)
      << "removed and deleted roles are gone";
}

TEST_F(EmulatorUsersRoles, RolePermissionsMustNameAScopeOfAnApi) {
  ASSERT_EQ(
      Api("POST", "resource-servers",
          R"({"identifier":"https://api","name":"API","scopes":[{"value":"read","description":"R"}]})")
          .status,
      201);
  const std::string path = "roles/" + MakeRole("editor") + "/permissions";
  const std::string read =
      R"({"permissions":[{"resource_server_identifier":"https://api","permission_name":"read"}]})";
  // An unknown API answers 404, while a known API without that scope answers 400.
  ExpectError(
      Api("POST", path,
          R"({"permissions":[{"resource_server_identifier":"https://none","permission_name":"read"}]})"),
      404);
  ExpectError(
      Api("POST", path,
          R"({"permissions":[{"resource_server_identifier":"https://api","permission_name":"fly"}]})"),
      400);
  ExpectError(Api("POST", path, R"({"permissions":[]})"), 400);
  ASSERT_EQ(Api("POST", path, read).status, 204);
  ASSERT_EQ(Api("POST", path, read).status, 204);
  // Granting twice leaves one entry. The request named just the API and the scope; the API's name
  // and the scope's description are filled in for the answer.
  EXPECT_EQ(Api("GET", path).Json(),
            json::parse(R"([{"resource_server_identifier":"https://api","permission_name":"read",)"
                        R"("resource_server_name":"API","description":"R"}])"));
  ASSERT_EQ(Api("DELETE", path, read).status, 204);
  ASSERT_EQ(Api("DELETE", path, read).status, 204) << "removing one not granted is a no-op";
  EXPECT_EQ(Api("GET", path).Json(), json::array());
  ExpectError(Api("GET", "roles/rol_missing/permissions"), 404, "The role does not exist.");
}

}  // namespace
