// Roles and their permissions, end to end. The API whose scopes the
// permissions name is made directly in the tenant.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.h"
#include "management/all_pages.h"
#include "management/resource_server.h"
#include "management/role.h"

namespace acceptance {
namespace {

// Takes one role through creation, changes, refused requests, outside deletion, import and
// destroy, in a tenant where MakeApi has first made the API that its permissions point at.
// Permission and Role build configurations; the tests put them into the steps of a Case, beside
// expected writes and checks, and Run carries the case out. TenantPermissions reads the tenant
// itself, so that what was granted can be told from what was recorded. The order of steps matters,
// as each starts from what the one before it left.
constexpr char kApi[] = "https://orders.example";

// A failed listing gives -1, which cannot pass for an empty tenant. Both cases use this as their
// `remaining` count.
int Roles(management::Management& api) {
  auto list = management::RoleManager(api).List();
  return list.ok() ? static_cast<int>(list->Roles.size()) : -1;
}

// Makes the API with `scopes` numbered scopes followed by the three named ones: 0 gives three in
// all, 130 gives 133. Returns void because ASSERT_TRUE needs that; a failed creation ends this
// helper but not the test that called it.
void MakeApi(management::Management& api, int scopes) {
  management::ResourceServer server;
  server.Name = "orders";
  server.Identifier = kApi;
  server.Scopes.emplace();
  for (int i = 0; i < scopes; ++i) {
    // Counting from 0 makes scope:129 the last of 130, the one the paging test drops.
    server.Scopes->push_back({.Value = "scope:" + std::to_string(i)});
  }
  for (const char* value : {"read:orders", "write:orders", "ship:orders"}) {
    server.Scopes->push_back({.Value = value, .Description = std::string("may ") + value});
  }
  ASSERT_TRUE(management::ResourceServerManager(api).Create(server).ok());
}

// The configuration says `name` where the request bodies below say `permission_name`. The pair is
// of use only if MakeApi has registered that scope under this identifier.
Json Permission(const std::string& name) {
  return {{"name", name}, {"resource_server_identifier", kApi}};
}

// One fixed address for every step, so that a new configuration changes the same role rather than
// adding another. The expected paths refer to its id as {ossel_role.editor}.
Json Role(Json attributes) { return Resources({{"ossel_role.editor", std::move(attributes)}}); }

// The role's permission names as the tenant holds them, in its order.
std::vector<std::string> TenantPermissions(Harness& h) {
  // Looked up on each call because a role that is created again has a new id.
  const std::string id = h.Resource("ossel_role.editor")["id"];
  auto got =
      management::AllPages<management::Permission>([&](std::vector<management::ListOption> page) {
        return management::RoleManager(h.api()).Permissions(id, page);
      });
  // ASSERT would need a void function. After a failed read the loop runs over an empty list and
  // the caller gets no names, but the test is already marked as failed.
  EXPECT_TRUE(got.ok()) << got.status().message();
  std::vector<std::string> names;
  for (const auto& p : got.ok() ? *got : std::vector<management::Permission>{}) {
    names.push_back(p.GetName());
  }
  return names;
}

// The step after the one that adds this fault expects its POST to go through, so the fault must
// not outlive that single step.
ossel_emulator::FaultRule Fails(const char* method, const char* path) {
  ossel_emulator::FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.status = 503;
  return rule;
}

TEST(RoleAcceptance, CreateUpdatePermissionsDriftImportDestroy) {
  Harness h;
  MakeApi(h.api(), 0);
  const Json read = Permission("read:orders");
  const Json write = Permission("write:orders");
  const Json ship = Permission("ship:orders");
  const char* kPermissions = "roles/{ossel_role.editor}/permissions";

  Case test_case;
  test_case.import_address = "ossel_role.editor";
  test_case.remaining = Roles;
  const Json minimal = {{"name", "editor"}};
  // role_id is the tenant's: recorded from it, never configured.
  const Json every_optional = {
      {"name", "editor"}, {"description", "Edits orders"}, {"permissions", {read, write}}};
  // The role is created with a name alone, then filled in, then stripped again. The first PATCH
  // holds no name because that did not change, and the POST lists write:orders before read:orders,
  // the reverse of the configuration.
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_role.editor",
          .minimal = minimal,
          .full = every_optional,
          .minimal_writes = std::vector<ExpectedRequest>{{"POST", "roles", R"({"name":"editor"})"}},
          // The PATCH, then one POST of both permissions.
          .full_writes =
              std::vector<ExpectedRequest>{
                  {"PATCH", "roles/{ossel_role.editor}", R"({"description":"Edits orders"})"},
                  {"POST", kPermissions,
                   R"({"permissions":[{"resource_server_identifier":"https://orders.example",)"
                   R"("permission_name":"write:orders"},{"resource_server_identifier":)"
                   R"("https://orders.example","permission_name":"read:orders"}]})"}},
          // The empty description, one DELETE of both.
          .removal_writes = std::vector<ExpectedRequest>{{"PATCH", "roles/{ossel_role.editor}",
                                                          R"({"description":""})"},
                                                         {"DELETE", kPermissions, std::nullopt}},
          .after_removal = [&h](Harness&) {
            EXPECT_TRUE(TenantPermissions(h).empty());
            auto role =
                management::RoleManager(h.api()).Read(h.Resource("ossel_role.editor")["id"]);
            ASSERT_TRUE(role.ok()) << role.status().message();
            EXPECT_EQ(role->GetDescription(), "");
          }});
  // Adds to the check that ConvergenceSteps made for the first step. The old check is copied into
  // the capture before the assignment replaces it, so both run.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    const Json& a = state["resources"][0]["attributes"];
    EXPECT_EQ(a["role_id"], state["resources"][0]["id"]);
    EXPECT_EQ(a["permissions"], Json::array());
  };
  // Convergence ended with the bare role, hence the first step here. Replacing {read, write} with
  // {read, ship} leaves read:orders out of both requests: the DELETE names write:orders alone and
  // the POST ship:orders alone. The PATCH goes out even when only the permissions changed, with {}
  // as its body.
  const std::vector<Step> own = {
      {.description = "back to the description and two permissions",
       .resources = Role(every_optional)},
      {.description =
           "replacing one permission: an empty PATCH, DELETE of the old, POST of the new",
       .resources = Role(
           {{"name", "editor"}, {"description", "Edits orders"}, {"permissions", {read, ship}}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "roles/{ossel_role.editor}", "{}"},
               {"DELETE", kPermissions,
                R"({"permissions":[{"resource_server_identifier":"https://orders.example",)"
                R"("permission_name":"write:orders"}]})"},
               {"POST", kPermissions,
                R"({"permissions":[{"resource_server_identifier":"https://orders.example",)"
                R"("permission_name":"ship:orders"}]})"}},
       .check =
           [&h](const Json&) {
             EXPECT_EQ(TenantPermissions(h),
                       (std::vector<std::string>{"read:orders", "ship:orders"}));
           }},
      {.description = "a failed POST of permissions records them as before",
       .resources = Role({{"name", "editor"},
                          {"description", "Edits orders"},
                          {"permissions", {read, ship, write}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "roles/{ossel_role.editor}", "{}"},
                                              {"POST", kPermissions, std::nullopt}},
       .before =
           [](Harness& harness) { harness.tenant().AddFault(Fails("POST", "/api/v2/roles/*")); },
       .check =
           [](const Json& state) {
             // Three are configured, but the refused POST leaves the two granted before. Recording
             // three would make the next plan find nothing to do, and write:orders would stay
             // ungranted; the next step expects it to be sent again.
             EXPECT_EQ(state["resources"][0]["attributes"]["permissions"].size(), 2u);
           },
       .expect_error = "503"},
      {.description = "the next apply sends the same requests",
       .resources = Role({{"name", "editor"},
                          {"description", "Edits orders"},
                          {"permissions", {read, ship, write}}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "roles/{ossel_role.editor}", "{}"},
               {"POST", kPermissions,
                R"({"permissions":[{"resource_server_identifier":"https://orders.example",)"
                R"("permission_name":"write:orders"}]})"}}},
      {.description = "removing every optional attribute: the empty description, one DELETE",
       .resources = Role({{"name", "editor"}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "roles/{ossel_role.editor}",
                                               R"({"description":""})"},
                                              {"DELETE", kPermissions, std::nullopt}},
       .check = [&h](const Json&) { EXPECT_TRUE(TenantPermissions(h).empty()); }},
      {.description = "user_ids is removed",
       .resources = Role({{"name", "editor"}, {"user_ids", {"ossel|1"}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = R"("user_ids": [REMOVED] This field has been removed. )"
                       R"(Use "ossel_user.roles" instead)"},
      {.description = "an unknown scope is the tenant's 400, and nothing is recorded as granted",
       .resources = Role({{"name", "editor"}, {"permissions", {Permission("fly:orders")}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "roles/{ossel_role.editor}", "{}"},
                                              {"POST", kPermissions, std::nullopt}},
       .check =
           [](const Json& state) {
             EXPECT_EQ(state["resources"][0]["attributes"]["permissions"], Json::array());
           },
       .expect_error = "400 Bad Request"},
      {.description =
           "a role deleted behind the host's back is created again, with its permissions",
       .resources = Role({{"name", "editor"}, {"permissions", {read}}}),
       .before =
           [](Harness& harness) {
             // The deletion goes through the management API, so the recorded state still holds the
             // old id when the apply starts. This DELETE is not among the two writes the check
             // expects.
             const std::string id = harness.Resource("ossel_role.editor")["id"];
             ASSERT_TRUE(management::RoleManager(harness.api()).Delete(id).ok());
           },
       // The new id is not known to the step table: the writes are checked here.
       .check =
           [&h](const Json& state) {
             const std::string id = state["resources"][0]["id"];
             const auto writes = h.Writes();
             ASSERT_EQ(writes.size(), 2u);
             // Creation must come first: the path of the second request holds the id that creation
             // returned.
             EXPECT_EQ(writes[0].method + " " + writes[0].path, "POST /api/v2/roles");
             EXPECT_EQ(writes[1].method + " " + writes[1].path,
                       "POST /api/v2/roles/" + id + "/permissions");
             EXPECT_EQ(TenantPermissions(h), std::vector<std::string>{"read:orders"});
           }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// More permissions than one page: every read walks the pages, so nothing is
// planned again and a permission on a later page can be taken away.
TEST(RoleAcceptance, PermissionsBeyondTheFirstPage) {
  Harness h;
  // Must stay above the size of one page, or the test no longer reaches a second one.
  constexpr int kScopes = 130;
  MakeApi(h.api(), kScopes);
  Json all = Json::array();
  for (int i = 0; i < kScopes; ++i) all.push_back(Permission("scope:" + std::to_string(i)));
  Json fewer = all;
  fewer.erase(fewer.end() - 1);  // the last of configuration order

  Case test_case;
  test_case.import_address = "ossel_role.editor";
  test_case.remaining = Roles;
  // The first step pins no requests; the second allows just an empty PATCH and a DELETE of the
  // single dropped permission, with no POST for the 129 that stay.
  test_case.steps = {
      {.description = "create with every scope: the next plan is empty",
       .resources = Role({{"name", "editor"}, {"permissions", all}}),
       .check =
           [&h, kScopes](const Json& state) {
             EXPECT_EQ(state["resources"][0]["attributes"]["permissions"].size(),
                       static_cast<std::size_t>(kScopes));
             EXPECT_EQ(TenantPermissions(h).size(), static_cast<std::size_t>(kScopes));
           }},
      {.description = "dropping one reaches the DELETE",
       .resources = Role({{"name", "editor"}, {"permissions", fewer}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "roles/{ossel_role.editor}", "{}"},
               {"DELETE", "roles/{ossel_role.editor}/permissions",
                R"({"permissions":[{"resource_server_identifier":"https://orders.example",)"
                R"("permission_name":"scope:129"}]})"}},
       .check =
           [&h, kScopes](const Json&) {
             const auto held = TenantPermissions(h);
             // The size shows that nothing else was lost, the count below that the right one went.
             EXPECT_EQ(held.size(), static_cast<std::size_t>(kScopes - 1));
             EXPECT_EQ(std::count(held.begin(), held.end(), "scope:129"), 0);
           }},
  };
  h.Run(test_case);
}

}  // namespace
}  // namespace acceptance
