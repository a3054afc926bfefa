// A role's permissions owned apart from the role, and the one-way-per-object
// check of every association type. The role and its API are made directly in
// the tenant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "management/all_pages.h"
#include "management/resource_server.h"
#include "management/role.h"

namespace acceptance {
namespace {

// Puts a role's permission list through grants, removal and drift, and has validate refuse a list
// written both on an association and on its object. The first test makes the API and the role
// through the management client, so its configurations hold the association alone, and joins the
// shared convergence steps with two steps of its own in one Case. Held asks the tenant itself, so
// the checks see what was really granted. The second test runs no Case: it writes configurations
// and reads validate's exit code and error text.
constexpr char kApi[] = "https://orders.example";
constexpr char kAddress[] = "ossel_role_permissions.editor";
constexpr char kPath[] = "roles/{ossel_role_permissions.editor}/permissions";

// One element of the configured list. The configuration calls the permission "name", while the
// request body built by PermissionsBody calls it "permission_name", so the two helpers can't stand
// in for each other.
Json Permission(const std::string& name) {
  return {{"name", name}, {"resource_server_identifier", kApi}};
}

// Builds the body as text, keeping the order of names; an empty list gives {"permissions":[]}.
// Names go in unescaped, so they must hold no quotes or backslashes.
std::string PermissionsBody(const std::vector<std::string>& names) {
  std::string elements;
  for (const auto& name : names) {
    // The comma goes before each element but the first. The std::string around the conditional is
    // needed because two plain character pointers can't be joined with +.
    elements += std::string(elements.empty() ? "" : ",") + R"({"resource_server_identifier":")" +
                kApi + R"(","permission_name":")" + name + R"("})";
  }
  return R"({"permissions":[)" + elements + "]}";
}

// Collects the permissions over all pages. A failed read marks the test as failed and gives an
// empty list, since a function that returns a value can't use ASSERT; a zero count from here is
// therefore meaningful only when no failure was recorded.
std::vector<management::Permission> Held(management::Management& api, const std::string& role) {
  auto got =
      management::AllPages<management::Permission>([&](std::vector<management::ListOption> page) {
        return management::RoleManager(api).Permissions(role, page);
      });
  EXPECT_TRUE(got.ok()) << got.status().message();
  return got.ok() ? *got : std::vector<management::Permission>{};
}

TEST(RolePermissionsAcceptance, DifferenceOnlyDriftImportDestroy) {
  Harness h;
  management::ResourceServer server;
  server.Identifier = kApi;
  // The list has to be made before push_back can reach into it through the arrow.
  server.Scopes.emplace();
  // The configurations below never list ship:orders; it exists so that the drift step has
  // something to grant by hand.
  for (const char* value : {"read:orders", "write:orders", "ship:orders"}) {
    server.Scopes->push_back({.Value = value});
  }
  ASSERT_TRUE(management::ResourceServerManager(h.api()).Create(server).ok());
  management::Role role;
  role.Name = "editor";
  ASSERT_TRUE(management::RoleManager(h.api()).Create(role).ok());
  // Read after Create, which is given the same object and leaves the new id in it.
  const std::string role_id = role.GetID();

  Case test_case;
  test_case.import_address = kAddress;
  // Counts permissions and not roles: the role was made outside the configuration and is expected
  // to outlive the association. The id is copied into the lambda.
  test_case.remaining = [role_id](management::Management& api) {
    return static_cast<int>(Held(api, role_id).size());
  };
  const Json minimal = {{"role_id", role_id}};
  const Json full = {{"role_id", role_id},
                     {"permissions", {Permission("read:orders"), Permission("write:orders")}}};
  test_case.steps = ConvergenceSteps(
      h, {.address = kAddress,
          .minimal = minimal,
          .full = full,
          // Nothing to grant: the role is only recorded.
          .minimal_writes = std::vector<ExpectedRequest>{},
          .full_writes =
              std::vector<ExpectedRequest>{
                  {"POST", kPath, PermissionsBody({"write:orders", "read:orders"})}},
          .removal_writes = std::vector<ExpectedRequest>{{"DELETE", kPath, std::nullopt}},
          .after_removal = [role_id](Harness& harness) {
            EXPECT_TRUE(Held(harness.api(), role_id).empty());
            // Taking the list away must empty the role's permissions without deleting the role.
            EXPECT_TRUE(management::RoleManager(harness.api()).Read(role_id).ok())
                << "the role itself stays";
          }});
  // Both steps configure the same two permissions, so the DELETE in the second can come only from
  // its before hook. That hook raises the held count from 2 to 3, the DELETE names ship:orders
  // alone, and the check finds 2 again.
  const std::vector<Step> own = {
      {.description = "one permission more: only it is sent",
       .resources = Resources(
           {{kAddress,
             {{"role_id", role_id},
              {"permissions", {Permission("read:orders"), Permission("write:orders")}}}}}),
       .writes = std::vector<ExpectedRequest>{{"POST", kPath, std::nullopt}}},
      {.description = "a permission granted by hand is seen and taken away, the others stay",
       .resources = Resources(
           {{kAddress,
             {{"role_id", role_id},
              {"permissions", {Permission("read:orders"), Permission("write:orders")}}}}}),
       .writes = std::vector<ExpectedRequest>{{"DELETE", kPath, PermissionsBody({"ship:orders"})}},
       .before =
           [role_id](Harness& harness) {
             // ASSERT leaves just this lambda, not the test, so the step still goes on after a
             // failure here.
             ASSERT_TRUE(management::RoleManager(harness.api())
                             .AssociatePermissions(role_id, {{.ResourceServerIdentifier = kApi,
                                                              .Name = "ship:orders"}})
                             .ok());
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{kAddress, {"permissions"}}},
       .check = [&h, role_id](const Json&) { EXPECT_EQ(Held(h.api(), role_id).size(), 2u); }},
  };
  // The extra steps go last and start from whatever the convergence steps leave behind. Their
  // check refers to the harness, which must outlive the run.
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// Each association type's list written on its object too is reported by
// validate, naming the association resource; without the list it validates.
TEST(AssociationConflicts, ValidateNamesTheListWrittenInBothPlaces) {
  const Json api = {{"identifier", kApi}};
  const Json db = {{"name", "db"}, {"strategy", "ossel"}};
  const Json user = {{"connection_name", "Username-Password-Authentication"},
                     {"email", "ana@example.com"}};
  const struct {
    const char* what;
    Json resources;    // the association and its object, without the list
    // Cut at the first dot below, so it must have the form type.name.
    std::string type;  // the object's type and name
    std::string list;  // the list the association owns
    Json list_value;
    // Looked for as a part of the error output, so a case may give just the beginning of the
    // message; the first case also covers the closing advice.
    std::string message;
  } cases[] = {
      {"role permissions",
       {{"ossel_role", {{"editor", {{"name", "editor"}}}}},
        {"ossel_role_permissions", {{"editor", {{"role_id", "${ossel_role.editor.id}"}}}}}},
       "ossel_role.editor",
       "permissions",
       Json::array({Permission("read:orders")}),
       "ossel_role_permissions.editor: ossel_role_permissions manages the permissions of "
       "ossel_role.editor, which also writes ossel_role.editor.permissions; manage the list in "
       "one place only: leave it out of ossel_role.editor or remove this resource"},
      {"user roles",
       {{"ossel_user", {{"ana", user}}},
        {"ossel_user_roles", {{"ana", {{"user_id", "${ossel_user.ana.id}"}}}}}},
       "ossel_user.ana",
       "roles",
       Json::array({"rol_1"}),
       "ossel_user_roles.ana: ossel_user_roles manages the roles of ossel_user.ana, which also "
       "writes ossel_user.ana.roles"},
      {"a scope",
       {{"ossel_resource_server", {{"api", api}}},
        {"ossel_resource_server_scope",
         {{"read",
           {{"resource_server_identifier", "${ossel_resource_server.api.identifier}"},
            {"scope", "read:orders"}}}}}},
       "ossel_resource_server.api",
       "scopes",
       Json::array({{{"value", "write:orders"}}}),
       "ossel_resource_server_scope.read: ossel_resource_server_scope manages the scopes of "
       "ossel_resource_server.api"},
      {"a connection client",
       {{"ossel_connection", {{"db", db}}},
        {"ossel_connection_client",
         {{"app", {{"connection_id", "${ossel_connection.db.id}"}, {"client_id", "c1"}}}}}},
       "ossel_connection.db",
       "enabled_clients",
       Json::array({"c2"}),
       "ossel_connection_client.app: ossel_connection_client manages the enabled_clients of "
       "ossel_connection.db"},
  };
  Harness h;
  for (const auto& c : cases) {
    // All cases fail on the same lines, so the trace tells which one it was.
    SCOPED_TRACE(c.what);
    h.WriteConfig(c.resources);
    // Validating without the list first proves the association and its reference sound, so the
    // failure that follows can be put down to the added list.
    const CommandResult clean = h.CairnLite({"validate"});
    EXPECT_EQ(clean.exit_code, 0) << clean.err;

    Json both = c.resources;
    const auto dot = c.type.find('.');
    // For "ossel_role.editor" the dot is at 10, giving "ossel_role" and "editor", and the list
    // lands in both["ossel_role"]["editor"]["permissions"]. Indexing creates the missing list key,
    // which is why this works on a copy.
    both[c.type.substr(0, dot)][c.type.substr(dot + 1)][c.list] = c.list_value;
    h.WriteConfig(both);
    const CommandResult conflict = h.CairnLite({"validate"});
    EXPECT_EQ(conflict.exit_code, 1);
    EXPECT_NE(conflict.err.find(c.message), std::string::npos) << conflict.err;
  }
}

}  // namespace
}  // namespace acceptance
