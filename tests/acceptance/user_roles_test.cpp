// A user's roles owned apart from the user; the user and the roles are made
// directly in the tenant.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "management/all_pages.h"
#include "management/role.h"
#include "management/user.h"

namespace acceptance {
namespace {

// Puts a user's role list through assignment, removal and drift while the user itself stays
// outside the configuration. The test makes three roles and a user through the management client,
// then runs the shared convergence steps followed by two of its own. Held reads the assigned ids
// back from the tenant, for the checks and for the count of what remains after the run.
constexpr char kAddress[] = "ossel_user_roles.ana";
constexpr char kPath[] = "users/{ossel_user_roles.ana}/roles";

// Gives back the id that Create leaves in the role. A failed Create is recorded, but the function
// still returns, as ASSERT isn't possible where a value is returned.
std::string MakeRole(management::Management& api, const std::string& name) {
  management::Role role;
  role.Name = name;
  EXPECT_TRUE(management::RoleManager(api).Create(role).ok());
  return role.GetID();
}

// Returns the ids sorted, so that comparisons don't depend on the order in which the tenant lists
// the roles. A failed read records a failure and gives an empty list.
std::vector<std::string> Held(management::Management& api, const std::string& user) {
  auto got = management::AllPages<management::Role>([&](std::vector<management::ListOption> page) {
    return management::UserManager(api).GetRoles(user, page);
  });
  EXPECT_TRUE(got.ok()) << got.status().message();
  std::vector<std::string> ids;
  for (const auto& role : got.ok() ? *got : std::vector<management::Role>{}) {
    ids.push_back(role.GetID());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(UserRolesAcceptance, DifferenceOnlyDriftImportDestroy) {
  Harness h;
  const std::string editor = MakeRole(h.api(), "editor");
  const std::string viewer = MakeRole(h.api(), "viewer");
  // Left out of all the configurations here, so that assigning it by hand counts as drift.
  const std::string admin = MakeRole(h.api(), "admin");
  management::User user;
  user.Connection = "Username-Password-Authentication";
  user.Email = "ana@example.com";
  ASSERT_TRUE(management::UserManager(h.api()).Create(user).ok());
  const std::string user_id = user.GetID();

  Case test_case;
  test_case.import_address = kAddress;
  test_case.remaining = [user_id](management::Management& api) {
    return static_cast<int>(Held(api, user_id).size());
  };
  const Json minimal = {{"user_id", user_id}};
  const Json full = {{"user_id", user_id}, {"roles", {editor}}};
  // Shared by the POST and the DELETE: both are expected to name the role in the same form,
  // {"roles":[id]}.
  const std::string editor_body = Json{{"roles", {editor}}}.dump();
  test_case.steps = ConvergenceSteps(
      h, {.address = kAddress,
          .minimal = minimal,
          .full = full,
          .minimal_writes = std::vector<ExpectedRequest>{},
          .full_writes = std::vector<ExpectedRequest>{{"POST", kPath, editor_body}},
          .removal_writes = std::vector<ExpectedRequest>{{"DELETE", kPath, editor_body}},
          .after_removal = [user_id](Harness& harness) {
            EXPECT_TRUE(Held(harness.api(), user_id).empty());
          }});
  const Json two = {{"user_id", user_id}, {"roles", {editor, viewer}}};
  // The second step keeps the configuration of the first. Its before hook adds admin as a third
  // role, and the expected DELETE names admin alone, so editor and viewer are never taken away in
  // between.
  const std::vector<Step> own = {
      {.description = "two roles: one POST of both",
       .resources = Resources({{kAddress, two}}),
       .writes = std::vector<ExpectedRequest>{{"POST", kPath, std::nullopt}}},
      {.description = "a role given by hand is seen and taken away alone",
       .resources = Resources({{kAddress, two}}),
       .writes = std::vector<ExpectedRequest>{{"DELETE", kPath, Json{{"roles", {admin}}}.dump()}},
       .before =
           [user_id, admin](Harness& harness) {
             ASSERT_TRUE(management::UserManager(harness.api())
                             .AssignRoles(user_id, {management::Role{.ID = admin}})
                             .ok());
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{kAddress, {"roles"}}},
       .check =
           [&h, user_id, editor, viewer](const Json&) {
             // The tenant picks the ids, so their order isn't known beforehand; sorting here
             // matches what Held does.
             std::vector<std::string> expected{editor, viewer};
             std::sort(expected.begin(), expected.end());
             EXPECT_EQ(Held(h.api(), user_id), expected);
           }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

}  // namespace
}  // namespace acceptance
