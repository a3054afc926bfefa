// One scope of an API, beside a scope added by hand; the API is made
// directly in the tenant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "management/resource_server.h"

namespace acceptance {
namespace {

// Checks that managing one entry of an API's scope list leaves the other entries alone. The tenant
// takes the list as a whole, so each expected PATCH carries the hand-made scope next to the
// managed one. The first test creates the API through the management API, runs the shared steps
// and then its own in order, and counts scopes with the hand-made one in mind. The second test
// needs no API in the tenant, as it stops at validation.
constexpr char kApi[] = "https://orders.example";
constexpr char kAddress[] = "ossel_resource_server_scope.read";

// A failed read marks the test failed and gives an empty list, so callers can take the size
// without checking first.
std::vector<management::ResourceServerScope> Scopes(management::Management& api) {
  auto server = management::ResourceServerManager(api).Read(kApi);
  EXPECT_TRUE(server.ok()) << server.status().message();
  return server.ok() ? server->GetScopes() : std::vector<management::ResourceServerScope>{};
}

TEST(ScopeAcceptance, OneScopeAmongOthersDriftImportDestroy) {
  Harness h;
  management::ResourceServer server;
  server.Identifier = kApi;
  server.Scopes.emplace();
  server.Scopes->push_back({.Value = "by:hand", .Description = "kept"});
  ASSERT_TRUE(management::ResourceServerManager(h.api()).Create(server).ok());
  // Built after Create, because the path needs the id of the created API, while the configuration
  // refers to the API by its identifier.
  const std::string path = "resource-servers/" + server.GetID();

  Case test_case;
  test_case.import_address = kAddress;
  // The scope added by hand is not the case's.
  test_case.remaining = [](management::Management& api) {
    // With both scopes present this gives 2 - 1 = 1, and after the destroy 1 - 1 = 0. A failed
    // read gives -1, which is not mistaken for nothing left.
    return static_cast<int>(Scopes(api).size()) - 1;
  };
  const Json minimal = {{"resource_server_identifier", kApi}, {"scope", "read:orders"}};
  Json full = minimal;
  full["description"] = "Read orders";
  // Spliced into the expected bodies with its description, since a PATCH that left the description
  // out would alter a scope the resource doesn't own.
  const std::string by_hand = R"({"value":"by:hand","description":"kept"})";
  // The removal write equals the minimal one: dropping the description from the configuration
  // sends the scope without that key, not with an empty text.
  test_case.steps = ConvergenceSteps(
      h, {.address = kAddress,
          .minimal = minimal,
          .full = full,
          // The whole list goes out, the scope added by hand in it.
          .minimal_writes =
              std::vector<ExpectedRequest>{
                  {"PATCH", path, R"({"scopes":[)" + by_hand + R"(,{"value":"read:orders"}]})"}},
          .full_writes = std::vector<ExpectedRequest>{{"PATCH", path,
                                                       R"({"scopes":[)" + by_hand +
                                                           R"(,{"value":"read:orders",)"
                                                           R"("description":"Read orders"}]})"}},
          .removal_writes =
              std::vector<ExpectedRequest>{
                  {"PATCH", path, R"({"scopes":[)" + by_hand + R"(,{"value":"read:orders"}]})"}},
          .after_removal = [](Harness& harness) { EXPECT_EQ(Scopes(harness.api()).size(), 2u); }});
  const std::vector<Step> own = {
      {.description = "a scope removed behind the host's back is added again",
       .resources = Resources({{kAddress, full}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", path,
                                               R"({"scopes":[)" + by_hand +
                                                   R"(,{"value":"read:orders",)"
                                                   R"("description":"Read orders"}]})"}},
       .before =
           [](Harness& harness) {
             // Sending a list that holds by:hand alone is what removes read:orders. Name and
             // identifier stay unset, so the patch touches nothing but the scopes.
             management::ResourceServer patch;
             patch.Scopes.emplace();
             patch.Scopes->push_back({.Value = "by:hand", .Description = "kept"});
             // Read accepts the identifier, but Update is given the id, so the API is looked up
             // first.
             auto api = management::ResourceServerManager(harness.api()).Read(kApi);
             ASSERT_TRUE(api.ok());
             ASSERT_TRUE(
                 management::ResourceServerManager(harness.api()).Update(api->GetID(), patch).ok());
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{kAddress, {"<create>"}}}},
      {.description = "a scope the API already holds is not taken over",
       .resources = Resources({{kAddress, full},
                               {"ossel_resource_server_scope.again",
                                {{"resource_server_identifier", kApi}, {"scope", "by:hand"}}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error =
           "already has the scope by:hand; import it as https://orders.example::by:hand"},
      {.description = "the id is the identifier and the scope",
       .resources = Resources({{kAddress, full}}),
       .check =
           [](const Json& state) {
             // The double colon joins the two parts; the second test refuses scopes that would
             // make this id hard to split.
             EXPECT_EQ(state["resources"][0]["id"], "https://orders.example::read:orders");
           }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
  EXPECT_EQ(Scopes(h.api()).size(), 1u) << "the scope added by hand stays";
}

TEST(ScopeAcceptance, AmbiguousScopesFailValidation) {
  Harness h;
  for (const char* scope : {"", "a::b", ":read", "read orders"}) {
    // Names the scope in a failure message, as the four cases share one expectation and one
    // harness.
    SCOPED_TRACE(scope);
    h.WriteConfig(Resources(
        {{kAddress, {{"resource_server_identifier", kApi}, {"scope", std::string(scope)}}}}));
    EXPECT_EQ(h.CairnLite({"validate"}).exit_code, 1);
  }
}

}  // namespace
}  // namespace acceptance
