// What a grant sends: the body forms of create and update, and which changes
// replace the grant instead of updating it.
#include <gtest/gtest.h>

#include "framework/lifecycle.h"
#include "management/client_grant.h"
#include "management/wire.h"
#include "ossel/provider.h"
#include "ossel/resource_ossel_client_grant.h"
#include "planned_apply.h"

namespace ossel {
namespace {

using nlohmann::json;

// Checks how a change to a client grant is planned and which JSON body follows from it. Plan runs
// a prior and a configuration through the shared plan-and-apply helper with the grant type taken
// from the provider, and the tests then look at the action and at what buildClientGrant makes of
// the resulting data. GrantType keeps its own copy of the resource for the whole run, so its
// reference outlives the provider object it was taken from.
const framework::Resource& GrantType() {
  static const framework::Resource resource = Provider().resources.at("ossel_client_grant");
  return resource;
}

json PriorGrant() {
  return {{"client_id", "app1"}, {"audience", "https://api.example"}, {"scope", {"read"}}};
}

test_support::PlannedApply Plan(const json& prior, const json& config) {
  return test_support::PlanThenApply(GrantType(), "ossel_client_grant", prior, config, "cgr_1");
}

TEST(ClientGrantBodyTest, CreateSendsAllThreeAndUpdateSendsTheWholeScopeList) {
  // An empty scope list is a value to send, not something to leave out: removing the last scope
  // gives {"scope":[]}. On update client_id and audience stay out, as they are unchanged.
  const struct {
    const char* what;
    json prior;
    json config;
    const char* action;
    const char* body;
  } cases[] = {
      {"create with scopes in configuration order",
       nullptr,
       {{"client_id", "app1"}, {"audience", "https://api.example"}, {"scope", {"write", "read"}}},
       "create",
       R"({"client_id":"app1","audience":"https://api.example","scope":["write","read"]})"},
      {"create without scopes still sends the list",
       nullptr,
       {{"client_id", "app1"}, {"audience", "https://api.example"}, {"scope", json::array()}},
       "create",
       R"({"client_id":"app1","audience":"https://api.example","scope":[]})"},
      {"a scope added: only the list, all of it",
       PriorGrant(),
       {{"client_id", "app1"}, {"audience", "https://api.example"}, {"scope", {"read", "write"}}},
       "update",
       R"({"scope":["read","write"]})"},
      {"every scope removed",
       PriorGrant(),
       {{"client_id", "app1"}, {"audience", "https://api.example"}, {"scope", json::array()}},
       "update",
       R"({"scope":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::PlannedApply planned = Plan(c.prior, c.config);
    EXPECT_EQ(planned.plan.action, c.action);
    EXPECT_EQ(management::wire::Encode(buildClientGrant(planned.data)), std::string(c.body) + "\n");
  }
}

TEST(ClientGrantBodyTest, ANewApplicationOrApiReplacesTheGrant) {
  // Each attribute is changed alone, so the plan must name exactly that one as the reason for the
  // replacement.
  for (const char* changed : {"client_id", "audience"}) {
    SCOPED_TRACE(changed);
    json config = PriorGrant();
    config[changed] = "other";
    const test_support::PlannedApply planned = Plan(PriorGrant(), config);
    EXPECT_EQ(planned.plan.action, "replace");
    ASSERT_EQ(planned.plan.requires_replace.size(), 1u);
    // A reason is a path written as an array of steps; a top-level attribute has one step, such as
    // ["audience"].
    EXPECT_EQ(planned.plan.requires_replace[0], json::array({changed}));
    // The replacement is a create, so the new value is sent.
    const json body = json::parse(management::wire::Encode(buildClientGrant(planned.data)));
    EXPECT_EQ(body[changed], "other");
  }
}

}  // namespace
}  // namespace ossel
