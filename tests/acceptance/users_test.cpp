// Users, their metadata and their roles, end to end. The roles are made
// directly in the tenant.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness.h"
#include "management/role.h"
#include "management/user.h"

namespace acceptance {
namespace {

// Drives users with their profile, metadata and roles through the harness and compares the
// requests sent, the recorded state and what the tenant holds. The longest test adds its own steps
// to the shared convergence steps; two others list their steps by hand, for exact ids and numbers
// and for a renamed connection, and the last one runs export and plan without a Case. Steps in a
// Case build on each other: each expected request is the difference from what the step before
// left, so moving or dropping one changes what the next must send.
constexpr char kDatabase[] = "Username-Password-Authentication";
constexpr char kUser[] = "ossel_user.alice";

// Gives -1 when the listing fails, so that a failed call can't pass for a tenant with no users
// left.
int Users(management::Management& api) {
  auto list = management::UserManager(api).List();
  return list.ok() ? static_cast<int>(list->Users.size()) : -1;
}

// The ids are needed before any configuration can be written, since the user's role list holds ids
// and not names.
std::string MakeRole(management::Management& api, const std::string& name) {
  management::Role role;
  role.Name = name;
  EXPECT_TRUE(management::RoleManager(api).Create(role).ok()) << name;
  return role.GetID();
}

// Wraps the attributes as a configuration holding this one user. The connection is set here last,
// so it replaces any connection_name passed in.
Json User(Json attributes) {
  attributes["connection_name"] = kDatabase;
  return Resources({{kUser, std::move(attributes)}});
}

// The user as the tenant holds it.
Json TenantUser(Harness& h) {
  const std::string id = h.Resource(kUser)["id"];
  auto user = management::UserManager(h.api()).Read(id);
  EXPECT_TRUE(user.ok()) << user.status().message();
  return user.ok() ? Json::parse(user->String()) : Json();
}

// Describes a faulty reply for a method and path, with status 503 unless told otherwise.
ossel_emulator::FaultRule Fails(const char* method, const char* path, int status = 503,
                                std::string body = "") {
  ossel_emulator::FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.status = status;
  rule.body = std::move(body);
  // The content type is set just for a reply that has a body.
  if (!rule.body.empty()) rule.headers = {{"Content-Type", "application/json"}};
  return rule;
}

TEST(UserAcceptance, ProfileMetadataRolesDriftImportDestroy) {
  Harness h;
  const std::string admin = MakeRole(h.api(), "admin");
  const std::string viewer = MakeRole(h.api(), "viewer");
  const std::string auditor = MakeRole(h.api(), "auditor");
  const char* kRoles = "users/{ossel_user.alice}/roles";
  const Json full = {{"username", "alice"},
                     {"password", "correct horse battery staple"},
                     {"email", "alice@example.com"},
                     {"email_verified", true},
                     {"phone_number", "+15550100"},
                     {"phone_verified", false},
                     {"user_metadata", R"({"theme": "dark", "lang": "en"})"},
                     {"app_metadata", R"({"plan":"gold","tags":["<a>","&"]})"},
                     {"roles", {admin, viewer}}};
  // Changes are applied to a fresh copy of full, not to the step before. A later step must
  // therefore repeat an earlier change to keep it: without "nickname": "ally" in the list, the
  // configuration would no longer hold a nickname at all.
  auto with = [&full](std::initializer_list<std::pair<const char*, Json>> changes) {
    Json attributes = full;
    for (const auto& [key, value] : changes) {
      if (value.is_null()) {
        attributes.erase(key);
      } else {
        attributes[key] = value;
      }
    }
    return User(attributes);
  };
  const std::string both_roles = R"({"roles":[")" + admin + R"(",")" + viewer + R"("]})";

  Case test_case;
  test_case.import_address = kUser;
  test_case.remaining = Users;
  // user_id names the user when it is created (IdsInstructionsAndExactNumbers);
  // every other optional attribute is set, the nickname the tenant would
  // derive included.
  Json every_optional = full;
  // Replaces the false phone_verified taken over from full, so the convergence PATCH carries true
  // for both verified flags and the removal has something to set back.
  every_optional.update({{"connection_name", kDatabase},
                         {"nickname", "al"},
                         {"verify_email", true},
                         {"phone_verified", true}});
  // The writes are given in the order expected: the PATCH of the user comes before the request for
  // its roles, both when setting and when removing.
  test_case.steps = ConvergenceSteps(
      h,
      {.address = kUser,
       .minimal = {{"connection_name", kDatabase}},
       .full = every_optional,
       .minimal_writes =
           std::vector<ExpectedRequest>{
               {"POST", "users", R"({"connection":")" + std::string(kDatabase) + R"("})"}},
       // One PATCH with the connection, then one POST of both roles.
       .full_writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "users/{ossel_user.alice}",
                R"({"connection":"Username-Password-Authentication","email":"alice@example.com",)"
                R"("username":"alice","nickname":"al","password":"correct horse battery staple",)"
                R"("phone_number":"+15550100","user_metadata":{"lang":"en","theme":"dark"},)"
                R"("email_verified":true,"verify_email":true,"phone_verified":true,)"
                R"("app_metadata":{"plan":"gold","tags":["\u003ca\u003e","\u0026"]}})"},
               {"POST", kRoles, std::nullopt}},
       // Texts and flags cleared (false sent as written), metadata keys as
       // null, the roles taken away; the password stops being managed and the
       // nickname is the tenant's to keep.
       .removal_writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "users/{ossel_user.alice}",
                R"({"connection":"Username-Password-Authentication","email":"","username":"",)"
                R"("phone_number":"","user_metadata":{"lang":null,"theme":null},)"
                R"("email_verified":false,"verify_email":false,"phone_verified":false,)"
                R"("app_metadata":{"plan":null,"tags":null}})"},
               {"DELETE", kRoles, std::nullopt}},
       .after_removal = [](Harness& harness) {
         // Asks the tenant and not the state: once all keys were sent as null, the metadata itself
         // must be gone, not left as an empty object.
         const Json tenant = TenantUser(harness);
         EXPECT_FALSE(tenant.contains("user_metadata")) << tenant;
         EXPECT_FALSE(tenant.contains("app_metadata")) << tenant;
         EXPECT_FALSE(tenant.contains("email")) << tenant;
         // The nickname isn't in the removal PATCH, so the value set earlier must still be there.
         EXPECT_EQ(tenant.value("nickname", ""), "al") << tenant;
       }});
  // Adds to the check that came with the step instead of replacing it. The capture copies the old
  // check before the new one is assigned, and the copy is called first. This relies on the first
  // step being the one with the minimal configuration.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    const Json& r = state["resources"][0];
    // Searching backwards from position 0 can match just at the start, which makes this a test for
    // the prefix.
    EXPECT_EQ(r["id"].get<std::string>().rfind("ossel|", 0), 0u) << r["id"];
    // The configuration gives no user_id, so the recorded one must be the id the tenant chose.
    EXPECT_EQ(r["attributes"]["user_id"], r["id"]);
    EXPECT_EQ(r["attributes"]["roles"], Json::array());
  };
  // The second step is the one with the full configuration; its own check is kept in the same way
  // as above.
  test_case.steps[1].check = [&h, recorded = test_case.steps[1].check](const Json& state) {
    recorded(state);
    const Json& a = state["resources"][0]["attributes"];
    // State holds the metadata with sorted keys, no spaces and escaped characters, the same form
    // that is sent. Spacing or key order in the configuration can then be told apart from a real
    // change.
    EXPECT_EQ(a["user_metadata"], R"({"lang":"en","theme":"dark"})");
    EXPECT_EQ(a["app_metadata"], R"({"plan":"gold","tags":["\u003ca\u003e","\u0026"]})");
    EXPECT_EQ(a["roles"].size(), 2u);
    // The password was sent in this step, yet the tenant's reply doesn't show it, so a change made
    // there couldn't be noticed.
    EXPECT_FALSE(TenantUser(h).contains("password"));
  };
  // The expected bodies show which attributes travel together: a nickname goes alone, while a
  // username takes the connection with it. Roles are compared as sets of ids: going from admin and
  // viewer to viewer and auditor deletes admin, adds auditor and leaves viewer out of both
  // requests. The first step expects no phone_verified in its PATCH although full sets it to
  // false.
  const std::vector<Step> own = {
      {.description = "every attribute: one PATCH with the connection, then one POST of both roles",
       .resources = User(full),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "users/{ossel_user.alice}",
                R"({"connection":"Username-Password-Authentication","email":"alice@example.com",)"
                R"("username":"alice","password":"correct horse battery staple",)"
                R"("phone_number":"+15550100","user_metadata":{"lang":"en","theme":"dark"},)"
                R"("email_verified":true,)"
                R"("app_metadata":{"plan":"gold","tags":["\u003ca\u003e","\u0026"]}})"},
               {"POST", kRoles, std::nullopt}}},
      {.description = "metadata differing only in spacing and key order: nothing is sent",
       .resources = with({{"user_metadata", R"({ "lang" : "en", "theme" : "dark" })"}}),
       .writes = std::vector<ExpectedRequest>{}},
      {.description = "only the nickname: a PATCH of the nickname alone",
       .resources = with({{"nickname", "ally"}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "users/{ossel_user.alice}",
                                               R"({"nickname":"ally"})"}}},
      {.description = "only the username: the username and the connection",
       .resources = with({{"nickname", "ally"}, {"username", "alice2"}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "users/{ossel_user.alice}",
                R"({"connection":"Username-Password-Authentication","username":"alice2"})"}}},
      {.description = "only the roles: no PATCH, the DELETE of the old before the POST of the new",
       .resources =
           with({{"nickname", "ally"}, {"username", "alice2"}, {"roles", {viewer, auditor}}}),
       .writes =
           std::vector<ExpectedRequest>{{"DELETE", kRoles, R"({"roles":[")" + admin + R"("]})"},
                                        {"POST", kRoles, R"({"roles":[")" + auditor + R"("]})"}}},
      {.description = "one metadata key dropped: sent as null, and the tenant forgets it",
       .resources = with({{"nickname", "ally"},
                          {"username", "alice2"},
                          {"roles", {viewer, auditor}},
                          {"user_metadata", R"({"theme":"dark"})"}}),
       .writes =
           std::vector<ExpectedRequest>{{"PATCH", "users/{ossel_user.alice}",
                                         R"({"user_metadata":{"lang":null,"theme":"dark"}})"}},
       .check =
           [&h](const Json&) {
             // The request still named lang, with null as its value; the tenant must drop the key
             // and not store the null.
             EXPECT_EQ(TenantUser(h)["user_metadata"], Json::parse(R"({"theme":"dark"})"));
           }},
      {.description = "a failed role assignment records the roles as before",
       .resources = with({{"nickname", "ally"},
                          {"username", "alice2"},
                          {"roles", {viewer, auditor, admin}},
                          {"user_metadata", R"({"theme":"dark"})"}}),
       .writes =
           std::vector<ExpectedRequest>{{"POST", kRoles, R"({"roles":[")" + admin + R"("]})"}},
       .before =
           [](Harness& harness) { harness.tenant().AddFault(Fails("POST", "/api/v2/users/*")); },
       .check =
           [&](const Json& state) {
             // Three roles are configured but the POST of admin failed, so the state must stay at
             // viewer and auditor. Recording three would make the next apply see no difference and
             // never send admin.
             EXPECT_EQ(state["resources"][0]["attributes"]["roles"].size(), 2u);
           },
       .expect_error = "503"},
      {.description = "the next apply sends the same request",
       .resources = with({{"nickname", "ally"},
                          {"username", "alice2"},
                          {"roles", {viewer, auditor, admin}},
                          {"user_metadata", R"({"theme":"dark"})"}}),
       .writes =
           std::vector<ExpectedRequest>{{"POST", kRoles, R"({"roles":[")" + admin + R"("]})"}},
       .check =
           [](const Json& state) {
             // The same configuration as in the failed step now succeeds, taking the recorded
             // roles from 2 to 3.
             EXPECT_EQ(state["resources"][0]["attributes"]["roles"].size(), 3u);
           }},
      {.description = "metadata that is JSON but no object fails validation",
       .resources = with({{"user_metadata", "[1,2]"}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = R"("user_metadata": must hold a JSON object, not an array)"},
      {.description = "metadata that is no JSON fails validation",
       .resources = with({{"user_metadata", "{theme"}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = R"("user_metadata" contains an invalid JSON)"},
      {.description = "removing every optional attribute: cleared, metadata emptied, roles gone",
       .resources = User({{"nickname", "ally"}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "users/{ossel_user.alice}",
                R"({"connection":"Username-Password-Authentication","email":"","username":"",)"
                R"("phone_number":"","user_metadata":{"theme":null},"email_verified":false,)"
                R"("app_metadata":{"plan":null,"tags":null}})"},
               {"DELETE", kRoles, std::nullopt}},
       .check =
           [&h](const Json& state) {
             // The two steps with malformed metadata expect no writes, so this removal starts from
             // the user as the retried role assignment left it. Of user_metadata just theme is
             // sent as null, because lang was dropped earlier, while app_metadata still has both
             // of its keys to clear.
             const Json tenant = TenantUser(h);
             EXPECT_FALSE(tenant.contains("user_metadata")) << tenant;
             EXPECT_FALSE(tenant.contains("app_metadata")) << tenant;
             EXPECT_FALSE(tenant.contains("email")) << tenant;
             EXPECT_EQ(state["resources"][0]["attributes"]["user_metadata"], "");
             EXPECT_EQ(state["resources"][0]["attributes"]["roles"], Json::array());
           }},
      {.description = "a user deleted behind the host's back is created again",
       .resources = User({{"nickname", "ally"}}),
       .before =
           [](Harness& harness) {
             // The id has to come from the state before the user is deleted. Deleting through the
             // client leaves the state unchanged, so the next apply has to find out by itself that
             // the user is gone.
             const std::string id = harness.Resource(kUser)["id"];
             ASSERT_TRUE(management::UserManager(harness.api()).Delete(id).ok());
           },
       .check =
           [&h](const Json&) {
             const auto writes = h.Writes();
             // Stops before writes[0] is read if nothing was sent, and rules out a PATCH to the
             // lost user ahead of the POST.
             ASSERT_EQ(writes.size(), 1u);
             EXPECT_EQ(writes[0].method + " " + writes[0].path, "POST /api/v2/users");
             // This compares the body as it was sent, so the newline at its end is part of the
             // expected text. It holds the configured attributes alone, with nothing carried over
             // from the deleted user.
             EXPECT_EQ(writes[0].body,
                       R"({"connection":"Username-Password-Authentication","nickname":"ally"})"
                       "\n");
           }},
  };
  // Placed after the convergence steps, whose positions 0 and 1 are used above to extend the
  // checks.
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// The user's own id, instructions to the tenant, the tenant's nickname and
// numbers that a double would round.
TEST(UserAcceptance, IdsInstructionsAndExactNumbers) {
  Harness h;
  const Json base = {{"connection_name", kDatabase},
                     {"user_id", "Alice-7"},
                     {"email", "alice@example.com"},
                     {"password", "correct horse battery staple"}};
  // Sets or replaces attributes on a copy of base, so a change has to be repeated in each later
  // step that should keep it.
  auto with = [&base](std::initializer_list<std::pair<const char*, Json>> changes) {
    Json attributes = base;
    for (const auto& [key, value] : changes) attributes[key] = value;
    return Resources({{kUser, attributes}});
  };

  Case test_case;
  test_case.import_address = kUser;
  test_case.import_skips = {"password", "verify_email"};  // never read back
  // The tenant never returns the instruction, so the first apply after an
  // import sends the configured one once.
  test_case.import_diff = {"verify_email"};
  test_case.remaining = Users;
  // The user's id is known here, so the PATCH paths spell it out, with the | of ossel|alice-7
  // encoded as %7C. The last step drops the password and also writes the id as alice-7 where the
  // earlier ones had Alice-7; neither may cause a request.
  test_case.steps = {
      {.description = "the id is sent lower-cased; the tenant's prefixed one shows no change; "
                      "the nickname is the tenant's",
       .resources = with({}),
       .writes =
           std::vector<ExpectedRequest>{
               {"POST", "users",
                R"({"user_id":"alice-7","connection":"Username-Password-Authentication",)"
                R"("email":"alice@example.com","password":"correct horse battery staple"})"}},
       .check =
           [](const Json& state) {
             // One id in three forms: Alice-7 is configured, alice-7 is sent and ossel|alice-7 is
             // recorded. The following steps expect no change of user_id, so the comparison must
             // see past both the case and the prefix.
             const Json& r = state["resources"][0];
             EXPECT_EQ(r["id"], "ossel|alice-7");
             EXPECT_EQ(r["attributes"]["user_id"], "ossel|alice-7");
             // The nickname is neither configured nor sent, so the recorded value must come from
             // what the tenant returned.
             EXPECT_EQ(r["attributes"]["nickname"], "alice");
           }},
      {.description = "verify_email is sent once and kept although the tenant never returns it",
       .resources = with({{"verify_email", true}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "users/ossel%7Calice-7",
                                               R"({"verify_email":true})"}}},
      {.description = "an integer past 2^53 is sent and recorded exactly",
       .resources = with({{"verify_email", true}, {"app_metadata", R"({"n":9007199254740993})"}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "users/ossel%7Calice-7",
                                               R"({"app_metadata":{"n":9007199254740993}})"}},
       .check =
           [&h](const Json& state) {
             // 2^53 is 9007199254740992, and a double can't hold the next integer:
             // 9007199254740993 would come back ending in 992. State keeps the metadata as text,
             // so the digits are compared one by one.
             EXPECT_EQ(state["resources"][0]["attributes"]["app_metadata"],
                       R"({"n":9007199254740993})");
             auto user = management::UserManager(h.api()).Read("ossel|alice-7");
             ASSERT_TRUE(user.ok());
             // Compares the printed digits and not a number, so that no conversion in the test can
             // hide a rounding on the way to the tenant or back.
             EXPECT_EQ(user->AppMetadata.at("n").value.dump(), "9007199254740993");
           }},
      {.description = "an empty object stands for no metadata: nothing is sent",
       .resources = with({{"verify_email", true},
                          {"app_metadata", R"({"n":9007199254740993})"},
                          {"user_metadata", "{}"}}),
       .writes = std::vector<ExpectedRequest>{}},
      {.description = "taking the password out stops managing it: nothing is sent",
       .resources = Resources({{kUser,
                                {{"connection_name", kDatabase},
                                 {"user_id", "alice-7"},
                                 {"email", "alice@example.com"},
                                 {"verify_email", true},
                                 {"app_metadata", R"({"n":9007199254740993})"},
                                 {"user_metadata", "{}"}}}}),
       .writes = std::vector<ExpectedRequest>{}},
  };
  h.Run(test_case);
}

// The service deletes a connection's users with it and cannot move a user to
// another connection, so a renamed database connection replaces its users
// too; the plan says so and warns that the users go.
TEST(UserAcceptance, ConnectionRenameReplacesItsUsers) {
  Harness h;
  const char* kConnection = "ossel_connection.people";
  // Bob has no configured password, so only he is named as made again without one.
  const char* kBob = "ossel_user.bob";
  // The name is written once, on the connection; both users refer to it. Changing this one
  // argument therefore changes the connection_name of alice and bob as well.
  auto config = [&](const char* name) {
    return Resources(
        {{kConnection, {{"name", name}, {"strategy", "ossel"}}},
         {kUser,
          {{"connection_name", "${ossel_connection.people.name}"},
           {"email", "alice@example.com"},
           {"password", "correct horse battery staple"}}},
         {kBob,
          {{"connection_name", "${ossel_connection.people.name}"}, {"email", "bob@example.com"}}}});
  };
  // Checks through the tenant which connection alice belongs to. The id is looked up in the state
  // on each call, because the replacement gives her a new one.
  auto user_in = [&h](const std::string& connection) {
    const std::string id = h.Resource(kUser)["id"];
    auto user = management::UserManager(h.api()).Read(id);
    ASSERT_TRUE(user.ok()) << user.status().message();
    // Must hold before front() is used, which isn't allowed on an empty list.
    ASSERT_EQ(user->Identities.size(), 1u);
    EXPECT_EQ(user->Identities.front().GetConnection(), connection);
  };
  // Carries the id from the check of the first step to that of the second. The lambdas refer to
  // it, so it has to be declared outside them and outlive the run.
  std::string first_id;
  Case test_case;
  test_case.import_address = kUser;
  // A password is never read back.
  test_case.import_skips = {"password"};
  // An imported user has no recorded password while the configuration has one, so the plan after
  // the import is expected to show that attribute.
  test_case.import_diff = {"password"};
  test_case.remaining = Users;
  test_case.steps = {
      {.description = "a database connection and a user in it",
       .resources = config("people"),
       .check =
           [&](const Json&) {
             user_in("people");
             first_id = h.Resource(kUser)["id"];
           }},
      {.description = "the connection renamed: both replaced, with a warning",
       .resources = config("people-2"),
       .before =
           [&config](Harness& harness) {
             // The hook runs plan by itself to read its warnings, so it writes the renamed
             // configuration first; with the old name there would be no replacement to warn about.
             harness.WriteConfig(config("people-2"));
             const CommandResult plan = harness.CairnLite({"plan"});
             // Warnings don't make the plan fail: it exits with 0 although it replaces three
             // resources.
             EXPECT_EQ(plan.exit_code, 0) << plan.err;
             EXPECT_NE(plan.err.find("Warning: replacing the database connection \"people\" "
                                     "deletes every user in the connection"),
                       std::string::npos)
                 << plan.err;
             EXPECT_NE(plan.err.find("Warning: replacing the user \"bob@example.com\" makes a new "
                                     "user without a password"),
                       std::string::npos)
                 << plan.err;
             // Alice is replaced too, but her password is in the configuration and can be sent
             // again, so no message may name her.
             EXPECT_EQ(plan.err.find("alice"), std::string::npos) << plan.err;
             EXPECT_EQ(plan.err.find("gets no password"), std::string::npos) << plan.err;
           },
       .plan_changes =
           std::map<std::string, std::vector<std::string>>{
               {kConnection, {"<replace>"}}, {kUser, {"<replace>"}}, {kBob, {"<replace>"}}},
       .check =
           [&](const Json& state) {
             user_in("people-2");
             // A different id shows that the user was made anew and not changed in place; the read
             // of the old id must then fail.
             EXPECT_NE(h.Resource(kUser)["id"], first_id) << "a new user";
             EXPECT_FALSE(management::UserManager(h.api()).Read(first_id).ok()) << "gone";
             // The state holds three resources, so alice's is found by address and not by
             // position. Her recorded connection_name must be the resolved new name, not the
             // reference written in the configuration.
             for (const Json& r : state["resources"]) {
               if (r["address"] == kUser) {
                 EXPECT_EQ(r["attributes"]["connection_name"], "people-2");
               }
             }
           }},
  };
  h.Run(test_case);
}

// A tenant's users and roles adopted by export: the first plan is empty.
TEST(UserAcceptance, ExportedUsersAndRolesPlanNoChanges) {
  Harness h;
  const std::string role = MakeRole(h.api(), "clerk");
  management::User user;
  user.Connection = kDatabase;
  user.Email = "clerk@example.com";
  // One more than 2^53, so export and plan must both carry it without going through a double; a
  // rounded value on one side would show as a difference.
  user.AppMetadata["n"] = {Json::parse("9007199254740993")};
  const management::UserManager users(h.api());
  ASSERT_TRUE(users.Create(user).ok());
  // Must follow Create, which leaves in user the id that is used here.
  ASSERT_TRUE(users.AssignRoles(user.GetID(), {management::Role{.ID = role}}).ok());

  const CommandResult exported = h.CairnLite({"export", "--types", "ossel_role,ossel_user"});
  ASSERT_EQ(exported.exit_code, 0) << exported.out << exported.err;
  // One role and one user. The link between them is part of the user's roles and adds no resource
  // of its own.
  EXPECT_EQ(h.State()["resources"].size(), 2u);
  // The flag matters: the plan in the test above exits with 0 without it, even though it has
  // replacements to make. With it, 0 stands for a plan without changes.
  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
}

}  // namespace
}  // namespace acceptance
