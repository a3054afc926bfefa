// Deletes through the real plug-in that meet an object the tenant no longer
// holds: the destroy has done its job. Any other failed delete keeps the
// resource in the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace acceptance {
namespace {

// Every landed type, with the path prefix its delete goes to.
const std::vector<std::pair<std::string, std::string>> kTypes = {
    {"ossel_client.app", "/api/v2/clients/"},
    {"ossel_resource_server.api", "/api/v2/resource-servers/"},
    {"ossel_client_grant.grant", "/api/v2/client-grants/"},
    {"ossel_rule.rule", "/api/v2/rules/"},
    {"ossel_rule_config.config", "/api/v2/rules-configs/"},
};

Json EveryType() {
  return {
      {"ossel_client", {{"app", {{"name", "gone-app"}}}}},
      {"ossel_resource_server", {{"api", {{"identifier", "https://gone.example"}}}}},
      {"ossel_client_grant",
       {{"grant",
         {{"client_id", "${ossel_client.app.client_id}"},
          {"audience", "${ossel_resource_server.api.identifier}"},
          {"scope", Json::array()}}}}},
      {"ossel_rule", {{"rule", {{"name", "gone-rule"}, {"script", "s"}}}}},
      {"ossel_rule_config", {{"config", {{"key", "GONE"}, {"value", "v"}}}}},
  };
}

// The object vanishes between the host's refresh and its delete: the
// tenant answers the DELETE with 404.
TEST(GoneAcceptance, DeleteOfAnObjectAlreadyGoneSucceedsForEveryType) {
  Harness h;
  h.WriteConfig(EveryType());
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.err;
  for (const auto& [address, path] : kTypes) {
    h.tenant().AddFault({"DELETE", path + "*", 404, "", {}, 0, -1, false});
  }
  h.tenant().ClearJournal();

  const CommandResult destroy = h.CairnLite({"destroy"});
  EXPECT_EQ(destroy.exit_code, 0) << destroy.err;
  std::vector<std::string> deleted;
  for (const auto& entry : h.Writes()) {
    if (entry.method == "DELETE") deleted.push_back(entry.path);
  }
  for (const auto& [address, path] : kTypes) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(h.Resource(address).is_null()) << h.State().dump(2);
    EXPECT_EQ(std::count_if(deleted.begin(), deleted.end(),
                            [&](const std::string& p) { return p.rfind(path, 0) == 0; }),
              1);
  }
}

TEST(GoneAcceptance, AnyOtherFailedDeleteKeepsTheResource) {
  Harness h;
  h.WriteConfig(Resources({{"ossel_rule.rule", {{"name", "kept-rule"}, {"script", "s"}}}}));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  h.tenant().AddFault({"DELETE", "/api/v2/rules/*", 500, "", {}, 0, 1, false});

  const CommandResult failed = h.CairnLite({"destroy"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.err.find("500 Internal Server Error"), std::string::npos) << failed.err;
  EXPECT_FALSE(h.Resource("ossel_rule.rule").is_null());

  const CommandResult again = h.CairnLite({"destroy"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(h.Resource("ossel_rule.rule").is_null());
}

}  // namespace
}  // namespace acceptance
