// The user and role endpoints: method, path, query and body of each, with the
// tenant's answers scripted so that only the client is under test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "management/role.h"
#include "management/user.h"
#include "scripted_answers.h"

namespace management {
namespace {

using test_support::ScriptedAnswersTest;
using test_support::ScriptedOperation;

// Adds nothing to its base; it only gives these tests their own suite name.
class UserRoleEndpointsTest : public ScriptedAnswersTest {};

TEST_F(UserRoleEndpointsTest, EachOperationSendsItsMethodPathQueryAndBody) {
  auto api = Connect();
  ASSERT_NE(api, nullptr);
  // Shared by the cases that assign and remove permissions. Their lambdas capture it by reference,
  // so it has to outlive the run at the end of the test.
  const Permission read{.ResourceServerIdentifier = "https://api", .Name = "read"};
  // Each case lists the expected method and path, the status and body to answer with, the call to
  // make, and then the expected query and request body. An empty query string means that the
  // request must carry none.
  const std::vector<ScriptedOperation> cases = {
      {"GET", "/api/v2/users/ossel%7Cu1", 200,
       R"({"user_id":"ossel|u1","app_metadata":{"n":9007199254740993}})",
       [](const Management& m) {
         auto user = UserManager(m).Read("ossel|u1");
         ASSERT_TRUE(user.ok()) << user.status().message();
         // 9007199254740993 is 2^53 + 1, which a double can't hold; it would round to
         // 9007199254740992. The exact digits show that the integer never passed through floating
         // point.
         EXPECT_EQ(user->AppMetadata.at("n").value.dump(), "9007199254740993");
       },
       "", "{}\n"},
      {"PATCH", "/api/v2/users/ossel%7Cu1", 200, R"({"user_id":"ossel|u1"})",
       [](const Management& m) {
         User patch;
         patch.EmailVerified = false;
         // String() gives indented text without a final newline, while the request body for the
         // same patch is compact and ends in one. The false value appears in both because it is
         // set, not absent.
         EXPECT_EQ(patch.String(), "{\n  \"email_verified\": false\n}");
         ASSERT_TRUE(UserManager(m).Update("ossel|u1", patch).ok());
       },
       "", "{\"email_verified\":false}\n"},
      {"GET", "/api/v2/users", 200, R"({"start":0,"limit":10,"length":0,"total":0,"users":[]})",
       [](const Management& m) {
         // The caller's page size is kept, but IncludeTotals(false) is overridden: the query still
         // asks for totals, which the paged answer needs for its start, limit and total.
         ASSERT_TRUE(UserManager(m).Search({PerPage(10), IncludeTotals(false)}).ok());
       },
       "include_totals=true&per_page=10", "null\n"},
      {"GET", "/api/v2/users-by-email", 200, R"([{"user_id":"ossel|u1"}])",
       [](const Management& m) {
         // A literal plus in a query value would be read as a space, so the address must arrive as
         // a%2Bb%40example.com.
         auto users = UserManager(m).ListByEmail("a+b@example.com");
         ASSERT_TRUE(users.ok()) << users.status().message();
         EXPECT_EQ(users->size(), 1u);
       },
       "email=a%2Bb%40example.com", "null\n"},
      {"GET", "/api/v2/users/ossel%7Cu1/roles", 200, R"([{"id":"r1","name":"admin"}])",
       [](const Management& m) {
         auto roles = UserManager(m).GetRoles("ossel|u1");
         ASSERT_TRUE(roles.ok()) << roles.status().message();
         // Indexing is safe only after the ASSERT above, which leaves the lambda if the call
         // failed.
         EXPECT_EQ((*roles)[0].GetName(), "admin");
       },
       "", "null\n"},
      {"POST", "/api/v2/users/ossel%7Cu1/roles", 204, "",
       [](const Management& m) {
         // Only the ids are sent, not whole roles. A role without an id isn't skipped but becomes
         // null, so three roles give ["r1","r2",null]. An empty list, as in the next case, is sent
         // as [] and not left out.
         ASSERT_TRUE(UserManager(m)
                         .AssignRoles("ossel|u1", {Role{.ID = "r1"}, Role{.ID = "r2"}, Role{}})
                         .ok());
       },
       "",
       R"({"roles":["r1","r2",null]})"
       "\n"},
      {"DELETE", "/api/v2/users/ossel%7Cu1/roles", 204, "",
       [](const Management& m) { ASSERT_TRUE(UserManager(m).RemoveRoles("ossel|u1", {}).ok()); },
       "", "{\"roles\":[]}\n"},
      {"POST", "/api/v2/users/ossel%7Cu1/permissions", 204, "",
       [&read](const Management& m) {
         // The permission's two members are sent as resource_server_identifier and
         // permission_name, inside an object under "permissions".
         ASSERT_TRUE(UserManager(m).AssignPermissions("ossel|u1", {read}).ok());
       },
       "",
       R"({"permissions":[{"resource_server_identifier":"https://api","permission_name":"read"}]})"
       "\n"},
      {"GET", "/api/v2/roles", 200, R"({"start":0,"limit":50,"length":0,"total":0,"roles":[]})",
       [](const Management& m) { ASSERT_TRUE(RoleManager(m).List().ok()); },
       "include_totals=true&per_page=50", "null\n"},
      {"GET", "/api/v2/roles/r1", 200, R"({"id":"r1","name":"admin"})",
       [](const Management& m) { ASSERT_EQ(RoleManager(m).Read("r1")->GetName(), "admin"); }, "",
       "null\n"},
      {"POST", "/api/v2/roles/r1/users", 204, "",
       [](const Management& m) {
         // As with roles, a user is reduced to its id. The bar stays as it is in the JSON body,
         // whereas in a path it has to be written %7C.
         ASSERT_TRUE(RoleManager(m).AssignUsers("r1", {User{.ID = "ossel|u1"}}).ok());
       },
       "", "{\"users\":[\"ossel|u1\"]}\n"},
      {"GET", "/api/v2/roles/r1/permissions", 200,
       R"([{"permission_name":"read","resource_server_identifier":"https://api","resource_server_name":"API"}])",
       [](const Management& m) {
         // Only the caller's two options reach the query. Unlike List, this call adds no
         // include_totals, and the answer is a bare array instead of a page object.
         auto got = RoleManager(m).Permissions("r1", {Page(2), PerPage(100)});
         ASSERT_TRUE(got.ok()) << got.status().message();
         EXPECT_EQ((*got)[0].GetResourceServerName(), "API");
       },
       "page=2&per_page=100", "null\n"},
      {"DELETE", "/api/v2/roles/r1/permissions", 204, "",
       [&read](const Management& m) {
         // The removal names its permissions in the body of the DELETE, in the same form as the
         // assignment.
         ASSERT_TRUE(RoleManager(m).RemovePermissions("r1", {read}).ok());
       },
       "",
       R"({"permissions":[{"resource_server_identifier":"https://api","permission_name":"read"}]})"
       "\n"},
  };
  // The cases run only here, so each lambda's checks take place while api and read are still in
  // scope.
  ExpectEachRequest(*api, cases);
}

}  // namespace
}  // namespace management
