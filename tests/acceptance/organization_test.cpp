// Organizations, their enabled connections and their members, end to end.
// What a case's resource refers to is made directly in the tenant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "management/connection.h"
#include "management/organization.h"
#include "management/role.h"
#include "management/user.h"

namespace acceptance {
namespace {

using management::OrganizationManager;

// A failed listing comes back as -1, a value no real count can have, so it is not mistaken for an
// empty tenant.
int Organizations(management::Management& api) {
  auto list = OrganizationManager(api).List();
  return list.ok() ? static_cast<int>(list->Organizations.size()) : -1;
}

// Create fills the id into the object it is given, so GetID is read after the call. The status is
// checked with EXPECT rather than ASSERT because gtest's fatal macros return without a value and
// do not compile in a function that returns one; after a failure the caller still goes on with
// whatever GetID gives.
std::string MakeOrganization(management::Management& api, const std::string& name) {
  management::Organization org;
  org.Name = name;
  auto status = OrganizationManager(api).Create(org);
  EXPECT_TRUE(status.ok()) << status.message();
  return org.GetID();
}

std::string MakeConnection(management::Management& api, const std::string& name) {
  management::Connection connection;
  connection.Name = name;
  connection.Strategy = "ossel";
  auto status = management::ConnectionManager(api).Create(connection);
  EXPECT_TRUE(status.ok()) << status.message();
  return connection.GetID();
}

// The id returned must contain a "|": the member case searches for that character to build its
// escaped path.
std::string MakeUser(management::Management& api, const std::string& email) {
  management::User user;
  user.Connection = "Username-Password-Authentication";
  user.Email = email;
  user.Password = "correct horse battery staple";
  auto status = management::UserManager(api).Create(user);
  EXPECT_TRUE(status.ok()) << status.message();
  return user.GetID();
}

std::string MakeRole(management::Management& api, const std::string& name) {
  management::Role role;
  role.Name = name;
  auto status = management::RoleManager(api).Create(role);
  EXPECT_TRUE(status.ok()) << status.message();
  return role.GetID();
}

// The address is fixed, so steps that pass different attributes describe successive configurations
// of one resource and lead to updates of it, not to a second organization.
Json Org(Json attributes) {
  return Resources({{"ossel_organization.acme", std::move(attributes)}});
}

TEST(OrganizationAcceptance, CreateRenameMetadataMergeDuplicateImportDestroy) {
  Harness h;
  // The id is not known until the first step has created the organization, so the path carries the
  // resource's address in braces in its place. The cases below make their organization beforehand
  // and can put the real id into the path.
  const char* kOrg = "organizations/{ossel_organization.acme}";
  // In the configuration branding is a list holding one object, hence the extra pair of braces,
  // while the expected PATCH body sends that object without the list. The colors inside it are a
  // plain object in both.
  const Json full = {{"name", "acme"},
                     {"display_name", "Acme"},
                     {"branding",
                      {{{"logo_url", "https://acme.example/logo.png"},
                        {"colors", {{"primary", "#0059d6"}, {"page_background", "#ffffff"}}}}}},
                     {"metadata", {{"tier", "gold"}, {"region", "eu"}}}};
  Case test_case;
  test_case.import_address = "ossel_organization.acme";
  // This counts the organizations of the whole tenant, not just the managed one. The organization
  // "taken" that a later step makes by hand would be counted too, and it is deleted again before
  // the steps end.
  test_case.remaining = Organizations;
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_organization.acme",
          .minimal = {{"name", "acme"}},
          .full = full,
          .minimal_writes =
              std::vector<ExpectedRequest>{{"POST", "organizations", R"({"name":"acme"})"}},
          .full_writes =
              std::vector<ExpectedRequest>{{"PATCH", kOrg,
                                            R"({"display_name":"Acme","branding":)"
                                            R"({"colors":{"page_background":"#ffffff",)"
                                            R"("primary":"#0059d6"},"logo_url":)"
                                            R"("https://acme.example/logo.png"},)"
                                            R"("metadata":{"region":"eu","tier":"gold"}})"}},
          // The emptied text, null for the branding and for each metadata key.
          .removal_writes = std::vector<ExpectedRequest>{
              {"PATCH", kOrg,
               R"({"display_name":"","branding":null,"metadata":{"region":null,"tier":null}})"}}});
  // The steps are built before anything runs, when no id exists yet. The shared pointer gives the
  // copied lambdas one common string: the first step's check fills it and the rename checks read
  // it later.
  auto first_id = std::make_shared<std::string>();
  // The check that ConvergenceSteps put on the first step is wrapped, not replaced. The capture
  // copies the old function before the assignment overwrites it; without that copy its assertions
  // would be lost.
  test_case.steps.front().check = [first_id,
                                   created = test_case.steps.front().check](const Json& state) {
    created(state);
    *first_id = state["resources"][0]["id"].get<std::string>();
  };
  // These steps run in order after the generated ones, and each expected body is a difference from
  // what the step before left. The first sends metadata alone because the generated steps end with
  // the name "acme" and no metadata; moving or removing a step changes what its successors must
  // send.
  const std::vector<Step> own = {
      {.description = "metadata with two keys",
       .resources = Org({{"name", "acme"}, {"metadata", {{"tier", "gold"}, {"region", "eu"}}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", kOrg,
                                               R"({"metadata":{"region":"eu","tier":"gold"}})"}}},
      {.description = "one key dropped, one changed: the dropped one goes out as null",
       .resources = Org({{"name", "acme"}, {"metadata", {{"tier", "platinum"}}}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", kOrg, R"({"metadata":{"region":null,"tier":"platinum"}})"}}},
      {.description = "a metadata key changed behind the host's back is planned back",
       .resources = Org({{"name", "acme"}, {"metadata", {{"tier", "platinum"}}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", kOrg,
                                               R"({"metadata":{"extra":null,"tier":"platinum"}})"}},
       .before =
           [](Harness& harness) {
             // The drift sets tier to bronze and adds extra, while the configuration still says
             // only tier=platinum. The plan must therefore send tier back as platinum and extra as
             // null; region was already dropped by the step before and does not appear.
             management::Organization drift;
             // Metadata is optional and starts out unset, so it has to be given a value before
             // keys can be assigned through it.
             drift.Metadata.emplace();
             (*drift.Metadata)["tier"] = "bronze";
             (*drift.Metadata)["extra"] = "x";
             auto status = OrganizationManager(harness.api())
                               .Update(harness.Resource("ossel_organization.acme")["id"], drift);
             // A fatal assertion inside a lambda leaves only the lambda, so the case itself goes
             // on after a failure here.
             ASSERT_TRUE(status.ok()) << status.message();
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{"ossel_organization.acme",
                                                                        {"metadata"}}}},
      {.description = "renamed in place: one PATCH of the name, the same organization",
       .resources = Org({{"name", "acme-corp"}, {"metadata", {{"tier", "platinum"}}}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", kOrg, R"({"name":"acme-corp"})"}},
       .check =
           [first_id](const Json& state) {
             // An unchanged id is what tells a rename in place from a destroy followed by a
             // create, which would also end with the new name.
             EXPECT_EQ(state["resources"][0]["id"], *first_id);
             EXPECT_EQ(state["resources"][0]["attributes"]["name"], "acme-corp");
           }},
      {.description = "a name another organization holds is refused",
       .resources = Org({{"name", "taken"}, {"metadata", {{"tier", "platinum"}}}}),
       .before = [](Harness& harness) { MakeOrganization(harness.api(), "taken"); },
       .expect_error = "already exists"},
      {.description = "the other organization gone, the rename goes through",
       .resources = Org({{"name", "taken"}, {"metadata", {{"tier", "platinum"}}}}),
       .before =
           [](Harness& harness) {
             // The step that made this organization did not keep its id, so it is looked up by
             // name. The lookup has to succeed before found is dereferenced for the delete.
             auto found = OrganizationManager(harness.api()).ReadByName("taken");
             ASSERT_TRUE(found.ok()) << found.status().message();
             ASSERT_TRUE(OrganizationManager(harness.api()).Delete(found->GetID()).ok());
           },
       .check =
           [first_id](const Json& state) { EXPECT_EQ(state["resources"][0]["id"], *first_id); }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// The refused names have an upper-case letter, a leading hyphen, a trailing underscore, a space,
// no characters at all, and 51 characters.
TEST(OrganizationAcceptance, NamesOutsideTheRuleFailValidation) {
  Harness h;
  for (const std::string& name :
       std::vector<std::string>{"Acme", "-acme", "acme_", "a b", "", std::string(51, 'a')}) {
    SCOPED_TRACE(name);
    h.WriteConfig(Org({{"name", name}}));
    // EXPECT lets the loop go on to the remaining names after one is wrongly accepted; the trace
    // tells which one it was.
    EXPECT_NE(h.CairnLite({"validate"}).exit_code, 0);
  }
  // Fifty of the same letter pass where 51 fail, which pins the limit at 50 and shows that length
  // alone caused the refusal above.
  h.WriteConfig(Org({{"name", std::string(50, 'a')}}));
  EXPECT_EQ(h.CairnLite({"validate"}).exit_code, 0);
}

TEST(OrganizationConnectionAcceptance, EnableFlagsDriftImportDestroy) {
  Harness h;
  const std::string org = MakeOrganization(h.api(), "acme");
  const std::string db = MakeConnection(h.api(), "acme-db");
  const std::string path = "organizations/" + org + "/enabled_connections";
  const Json minimal = {{"organization_id", org}, {"connection_id", db}};
  // Both flags differ from what the minimal configuration yields: show_as_button is true by the
  // tenant's default and assign_membership_on_login goes back to false on removal. Setting them to
  // true and false therefore makes the PATCH carry both.
  Json full = minimal;
  full["assign_membership_on_login"] = true;
  full["show_as_button"] = false;
  Case test_case;
  test_case.import_address = "ossel_organization_connection.db";
  // Only this organization's enabled connections are counted, since the connection itself was made
  // directly in the tenant and is not the resource under test. The id is captured by value because
  // the function is kept in the case and called later.
  test_case.remaining = [org](management::Management& api) {
    auto list = OrganizationManager(api).Connections(org);
    return list.ok() ? static_cast<int>(list->size()) : -1;
  };
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_organization_connection.db",
          .minimal = minimal,
          .full = full,
          .minimal_writes =
              std::vector<ExpectedRequest>{{"POST", path, R"({"connection_id":")" + db + R"("})"}},
          .full_writes = std::vector<ExpectedRequest>{{"PATCH", path + "/" + db,
                                                       R"({"assign_membership_on_login":true,)"
                                                       R"("show_as_button":false})"}},
          // show_as_button is kept as the tenant holds it.
          .removal_writes = std::vector<ExpectedRequest>{
              {"PATCH", path + "/" + db, R"({"assign_membership_on_login":false})"}}});
  test_case.steps.front().check = [org, db,
                                   created = test_case.steps.front().check](const Json& state) {
    created(state);
    const Json& r = state["resources"][0];
    // The resource stands for a pairing, so its id joins the organization's and the connection's
    // with a colon.
    EXPECT_EQ(r["id"], org + ":" + db);
    // The minimal configuration does not mention this flag, so the value in state can only have
    // been read from the tenant.
    EXPECT_EQ(r["attributes"]["show_as_button"], true) << "the tenant's default";
  };
  // The first step recreates the pairing with a single POST that carries both flags, where the
  // generated steps needed a POST and then a PATCH. After the refused "con_missing" the last step
  // puts back a configuration that can be applied.
  const std::vector<Step> own = {
      {.description = "disabled behind the host's back: enabled again",
       .resources = Resources({{"ossel_organization_connection.db", full}}),
       .writes = std::vector<ExpectedRequest>{{"POST", path,
                                               R"({"connection_id":")" + db +
                                                   R"(","assign_membership_on_login":true,)"
                                                   R"("show_as_button":false})"}},
       .before =
           [org, db](Harness& harness) {
             // Disabling removes the pairing but not the connection, so the plan shows a create
             // rather than a changed attribute.
             ASSERT_TRUE(OrganizationManager(harness.api()).DisableConnection(org, db).ok());
           },
       .plan_changes =
           std::map<std::string, std::vector<std::string>>{
               {"ossel_organization_connection.db", {"<create>"}}}},
      {.description = "a connection the tenant does not hold is refused",
       .resources = Resources({{"ossel_organization_connection.db",
                                {{"organization_id", org}, {"connection_id", "con_missing"}}}}),
       .expect_error = "does not exist"},
      {.description = "back to the held connection",
       .resources = Resources({{"ossel_organization_connection.db", full}})},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

TEST(OrganizationMemberAcceptance, RolesByDifferenceKeepTheMembershipImportDestroy) {
  Harness h;
  const std::string org = MakeOrganization(h.api(), "acme");
  // More members than a checkpoint page holds, so the case's user is found
  // on the second page.
  std::vector<std::string> others;
  for (int i = 0; i < management::kLargestCheckpointPage + 5; ++i) {
    others.push_back(MakeUser(h.api(), "other" + std::to_string(i) + "@acme.example"));
  }
  // The others join before the host adds alice, which makes her the last member; only_alice_added
  // relies on that order.
  ASSERT_TRUE(OrganizationManager(h.api()).AddMembers(org, others).ok());
  const std::string alice = MakeUser(h.api(), "alice@acme.example");
  const std::string buyer = MakeRole(h.api(), "buyer");
  const std::string approver = MakeRole(h.api(), "approver");
  const std::string auditor = MakeRole(h.api(), "auditor");
  const std::string members = "organizations/" + org + "/members";
  // The user id as a path segment: "|" escaped.
  std::string escaped = alice;
  // Only the path needs the escaped form; the JSON bodies and the configuration use the id as it
  // is. If the id held no "|", find would return npos and replace would throw.
  escaped.replace(escaped.find('|'), 1, "%7C");
  const std::string alice_roles = members + "/" + escaped + "/roles";
  const Json minimal = {{"organization_id", org}, {"user_id", alice}};
  // Capturing by reference is enough because this runs only while the steps are being built,
  // within the test's own scope.
  auto with_roles = [&](std::vector<std::string> ids) {
    Json config = minimal;
    config["roles"] = ids;
    return Resources({{"ossel_organization_member.alice", config}});
  };
  auto only_alice_added = [alice](Harness& harness) {
    auto all = management::AllMembers(
        OrganizationManager(harness.api()),
        harness.Resource("ossel_organization_member.alice")["attributes"]["organization_id"]);
    ASSERT_TRUE(all.ok()) << all.status().message();
    // The loop made the page size plus 5 others, and alice makes plus 6. An exact total also shows
    // that removing her roles took neither her nor anyone else out of the organization.
    ASSERT_EQ(all->size(), management::kLargestCheckpointPage + 6u);
    EXPECT_EQ(all->back().GetUserID(), alice) << "added last: past the first page";
  };
  Case test_case;
  test_case.import_address = "ossel_organization_member.alice";
  // Only alice is counted, because the other members were added directly and stay; a count of all
  // members would include them. Each comparison adds 0 or 1.
  test_case.remaining = [org, alice](management::Management& api) {
    auto all = management::AllMembers(OrganizationManager(api), org);
    if (!all.ok()) return -1;
    int ours = 0;
    for (const auto& m : *all) ours += m.GetUserID() == alice;
    return ours;
  };
  Json full = minimal;
  full["roles"] = {buyer, approver};
  // The membership and its roles travel in separate requests: one POST adds the user, then the
  // roles have a path of their own. The bodies that carry two roles are left as nullopt, while the
  // single-role ones further down are spelled out.
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_organization_member.alice",
          .minimal = minimal,
          .full = full,
          .minimal_writes = std::vector<ExpectedRequest>{{"POST", members,
                                                          R"({"members":[")" + alice + R"("]})"}},
          .full_writes = std::vector<ExpectedRequest>{{"POST", alice_roles, std::nullopt}},
          .removal_writes = std::vector<ExpectedRequest>{{"DELETE", alice_roles, std::nullopt}},
          .after_removal = only_alice_added});
  // Going from buyer and approver to buyer and auditor deletes approver and posts auditor; buyer
  // is in both sets and so in neither request. The DELETE is expected before the POST, and no
  // request touches the membership itself.
  const std::vector<Step> own = {
      {.description = "two roles",
       .resources = with_roles({buyer, approver}),
       .writes = std::vector<ExpectedRequest>{{"POST", alice_roles, std::nullopt}}},
      {.description = "a role change sends only the difference and keeps the membership",
       .resources = with_roles({buyer, auditor}),
       .writes =
           std::vector<ExpectedRequest>{
               {"DELETE", alice_roles, R"({"roles":[")" + approver + R"("]})"},
               {"POST", alice_roles, R"({"roles":[")" + auditor + R"("]})"}},
       .check =
           [&h, org, alice, buyer, auditor](const Json& state) {
             EXPECT_EQ(state["resources"][0]["id"], org + ":" + alice);
             // The roles are read from the tenant rather than from state, so the check covers what
             // the requests really did.
             auto held = OrganizationManager(h.api()).MemberRoles(org, alice);
             ASSERT_TRUE(held.ok()) << held.status().message();
             std::vector<std::string> ids;
             for (const auto& r : *held) ids.push_back(r.GetID());
             // Comparing vectors is sensitive to order: buyer, held throughout, comes before the
             // newly assigned auditor.
             EXPECT_EQ(ids, (std::vector<std::string>{buyer, auditor}));
           }},
      {.description = "removed from the organization behind the host's back: added again",
       .resources = with_roles({buyer, auditor}),
       .before =
           [org, alice](Harness& harness) {
             ASSERT_TRUE(OrganizationManager(harness.api()).RemoveMembers(org, {alice}).ok());
           },
       .plan_changes =
           std::map<std::string, std::vector<std::string>>{
               {"ossel_organization_member.alice", {"<create>"}}}},
      {.description = "a user the tenant does not hold is refused",
       .resources = Resources({{"ossel_organization_member.alice",
                                {{"organization_id", org}, {"user_id", "ossel|missing"}}}}),
       .expect_error = "does not exist"},
      {.description = "back to alice", .resources = with_roles({buyer, auditor})},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

TEST(OrganizationDataSource, ByNameOrIdWithConnectionsAndMembers) {
  Harness h;
  const std::string org = MakeOrganization(h.api(), "acme");
  const std::string db = MakeConnection(h.api(), "acme-db");
  // Only the connection id is set, so the show_as_button expected further down is the tenant's
  // default.
  management::OrganizationConnection enabled;
  enabled.ConnectionID = db;
  ASSERT_TRUE(OrganizationManager(h.api()).EnableConnection(org, enabled).ok());
  const std::string alice = MakeUser(h.api(), "alice@acme.example");
  ASSERT_TRUE(OrganizationManager(h.api()).AddMembers(org, {alice}).ok());
  // Both ways of looking up the organization must give the same attributes, including the one that
  // was not used for the lookup.
  for (const Json& lookup : {Json{{"name", "acme"}}, Json{{"organization_id", org}}}) {
    SCOPED_TRACE(lookup.dump());
    h.WriteWholeConfig({{"data", {{"ossel_organization", {{"acme", lookup}}}}}});
    const CommandResult applied = h.CairnLite({"apply"});
    ASSERT_EQ(applied.exit_code, 0) << applied.out << applied.err;
    // This stays null unless the data source's address turns up in state, and the is_object
    // assertion then stops the test and prints the state.
    Json out;
    const Json state = h.State();
    for (const Json& r : state["resources"]) {
      if (r.value("address", "") == "data.ossel_organization.acme") {
        out = r["attributes"];
      }
    }
    ASSERT_TRUE(out.is_object()) << state.dump();
    EXPECT_EQ(out["organization_id"], org);
    EXPECT_EQ(out["name"], "acme");
    EXPECT_EQ(out["members"], Json::array({alice}));
    ASSERT_EQ(out["connections"].size(), 1u);
    EXPECT_EQ(out["connections"][0]["connection_id"], db);
    EXPECT_EQ(out["connections"][0]["show_as_button"], true);
  }
  // A name no organization has must already fail the plan, with an error that says what was looked
  // for, rather than yield empty attributes.
  h.WriteWholeConfig({{"data", {{"ossel_organization", {{"none", {{"name", "nobody"}}}}}}}});
  const CommandResult missing = h.CairnLite({"plan"});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("no object has name"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace acceptance
