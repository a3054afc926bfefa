// Through the real plug-in and a local tenant: a refresh that reads each
// type in one batch and one that reads each resource alone see the same
// tenant, so what a plan shows and what a refresh records are the same to
// the byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "management/client.h"
#include "management/client_grant.h"
#include "management/connection.h"
#include "management/resource_server.h"
#include "management/role.h"
#include "management/rule.h"

namespace {

using acceptance::CommandResult;
using acceptance::Harness;
using acceptance::Json;

// A file that cannot be opened gives an empty string and no error, so a missing state file shows
// up in the checks that use the text.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Num(int i) { return std::to_string(i); }

// Objects of every type the listing can read whole, grants and role
// permissions joining the APIs.
Json MixedTenant() {
  // The keys set below (r0, c0, api0 and so on) become the second half of the addresses that
  // DriftAndDelete looks up, such as ossel_rule.r0, so the names and the loop bounds must stay in
  // step with it.
  Json rules, clients, apis, grants, roles, connections;
  for (int i = 0; i < 20; ++i) {
    rules["r" + Num(i)] = {{"name", "rule-" + Num(i)}, {"script", "function s" + Num(i) + "() {}"}};
  }
  for (int i = 0; i < 2; ++i) {
    apis["api" + Num(i)] = {{"name", "api-" + Num(i)},
                            {"identifier", "https://api" + Num(i) + ".example"},
                            {"scopes", {{{"value", "read:x"}}, {{"value", "write:x"}}}}};
  }
  for (int i = 0; i < 8; ++i) {
    clients["c" + Num(i)] = {
        {"name", "client-" + Num(i)},
        {"app_type", "regular_web"},
        {"jwt_configuration", {{"alg", "RS256"}, {"lifetime_in_seconds", 3600}}}};
    // Grant i joins client i to API i % 2, so each client has one grant and the two APIs share the
    // eight evenly: g7 joins c7 to api1.
    grants["g" + Num(i)] = {
        {"client_id", "${ossel_client.c" + Num(i) + ".client_id}"},
        {"audience", "${ossel_resource_server.api" + Num(i % 2) + ".identifier}"},
        {"scope", {"read:x"}}};
  }
  for (int i = 0; i < 5; ++i) {
    // Roles alternate between the two APIs in the same way, so role4 holds its permission on api0.
    roles["role" + Num(i)] = {{"name", "role-" + Num(i)},
                              {"description", "role " + Num(i)},
                              {"permissions",
                               {{{"name", "read:x"},
                                 {"resource_server_identifier",
                                  "${ossel_resource_server.api" + Num(i % 2) + ".identifier}"}}}}};
  }
  for (int i = 0; i < 4; ++i) {
    connections["db" + Num(i)] = {
        {"name", "db-" + Num(i)},
        {"strategy", "ossel"},
        {"options", {{"brute_force_protection", true}, {"password_policy", "good"}}}};
  }
  return {{"ossel_rule", rules},           {"ossel_client", clients},
          {"ossel_resource_server", apis}, {"ossel_client_grant", grants},
          {"ossel_role", roles},           {"ossel_connection", connections}};
}

// The address must still be in the state: get throws when the id is not a string.
std::string IdOf(Harness& h, const std::string& address) {
  return h.Resource(address)["id"].get<std::string>();
}

// 20 objects changed in the tenant (inside blocks too) and 5 deleted.
void DriftAndDelete(Harness& h) {
  // The ASSERT macros below return from this function and not from the test that called it, so the
  // caller has to check for a fatal failure itself. The edits come to 10 rules, 4 clients and 2
  // each of APIs, roles and connections, and no deleted object is among them.
  management::Management& api = h.api();
  for (int i = 0; i < 10; ++i) {
    management::Rule rule;
    rule.Script = "function edited" + Num(i) + "() {}";
    ASSERT_TRUE(management::RuleManager(api).Update(IdOf(h, "ossel_rule.r" + Num(i)), rule).ok());
  }
  for (int i = 0; i < 4; ++i) {
    management::Client client;
    // The configuration block has to be given a value before its fields can be set through the
    // arrow. Lifetimes become 60 to 63 where 3600 was applied.
    client.JWTConfiguration = management::ClientJWTConfiguration{};
    client.JWTConfiguration->Algorithm = "RS256";
    client.JWTConfiguration->LifetimeInSeconds = 60 + i;
    ASSERT_TRUE(
        management::ClientManager(api).Update(IdOf(h, "ossel_client.c" + Num(i)), client).ok());
  }
  for (int i = 0; i < 2; ++i) {
    management::ResourceServer server;
    server.TokenLifetime = 999 + i;
    ASSERT_TRUE(management::ResourceServerManager(api)
                    .Update(IdOf(h, "ossel_resource_server.api" + Num(i)), server)
                    .ok());
    management::Role role;
    role.Description = "edited " + Num(i);
    ASSERT_TRUE(
        management::RoleManager(api).Update(IdOf(h, "ossel_role.role" + Num(i)), role).ok());
    const std::string db = IdOf(h, "ossel_connection.db" + Num(i));
    // The options are read first and sent back with one flag turned, so the update carries the
    // other options as the tenant holds them.
    auto held = management::ConnectionManager(api).Read(db);
    ASSERT_TRUE(held.ok()) << held.status().message();
    management::Connection connection;
    connection.Options = held->Options;
    connection.Options->BruteForceProtection = false;
    ASSERT_TRUE(management::ConnectionManager(api).Update(db, connection).ok());
  }
  ASSERT_TRUE(management::RuleManager(api).Delete(IdOf(h, "ossel_rule.r18")).ok());
  ASSERT_TRUE(management::RuleManager(api).Delete(IdOf(h, "ossel_rule.r19")).ok());
  ASSERT_TRUE(management::RoleManager(api).Delete(IdOf(h, "ossel_role.role4")).ok());
  ASSERT_TRUE(management::ConnectionManager(api).Delete(IdOf(h, "ossel_connection.db3")).ok());
  ASSERT_TRUE(management::ClientGrantManager(api).Delete(IdOf(h, "ossel_client_grant.g7")).ok());
}

TEST(RefreshModes, BatchAndSingleReadsShowAndRecordTheSameTenant) {
  Harness h;
  h.WriteConfig(MixedTenant());
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.err;
  DriftAndDelete(h);
  // Drift that was half made would leave the comparisons below meaningless.
  if (HasFatalFailure()) return;
  const std::string state_file = h.dir() + "/cairn.state.json";
  // The drift went straight to the tenant, so this is still the state as apply wrote it, and every
  // run below starts from it.
  const std::string applied = Slurp(state_file);

  struct View {
    const char* name;
    std::vector<std::string> args;
    // The lambdas capture nothing, which lets them convert to this plain function pointer.
    std::string (*seen)(const CommandResult& r, const std::string& state);
    const char* must_show;  // proof that the view shows the drift
  } views[] = {
      {"plan",
       {"plan"},
       [](const CommandResult& r, const std::string&) { return r.out; },
       "ossel_rule.r18 will be created"},
      {"plan --json",
       {"plan", "--json"},
       [](const CommandResult& r, const std::string&) {
         // The comparison covers the changes alone, so a difference elsewhere in the JSON plan
         // would not fail the test.
         return Json::parse(r.out)["changes"].dump(2);
       },
       "\"edited 0\""},
      {"state after refresh",
       {"refresh"},
       [](const CommandResult&, const std::string& state) { return state; },
       "function edited9"},
  };
  for (const View& v : views) {
    SCOPED_TRACE(v.name);
    std::vector<std::string> seen;
    // The order fixes the indexes used below: seen[0] comes from the single reads and seen[1] from
    // the other mode.
    for (const char* mode : {"CAIRN_REFRESH=single", "CAIRN_REFRESH="}) {
      // A refresh rewrites the state, so without this reset the second mode would start from what
      // the first recorded. The unnamed stream is closed at the end of the statement, before the
      // command reads the file.
      std::ofstream(state_file, std::ios::trunc) << applied;
      const CommandResult r = h.CairnLite(v.args, {mode});
      ASSERT_EQ(r.exit_code, 0) << mode << "\n" << r.err;
      seen.push_back(v.seen(r, Slurp(state_file)));
    }
    // Looking in one text is enough, since the next check makes the other equal to it. Without
    // this proof two equally empty views would pass.
    EXPECT_NE(seen[0].find(v.must_show), std::string::npos) << seen[0];
    EXPECT_EQ(seen[0], seen[1]);
  }
  // The state after a refresh has lost what the tenant lost.
  EXPECT_TRUE(h.Resource("ossel_client_grant.g7").is_null());
}

}  // namespace
