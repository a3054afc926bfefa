// Token lifetimes are 64-bit integers in configuration and on the wire: a
// value past 32 bits must neither wrap in a request nor fail a read.
#include <gtest/gtest.h>

#include "framework/lifecycle.h"
#include "management/wire.h"
#include "ossel/resource_ossel_client.h"
#include "ossel/resource_ossel_resource_server.h"
#include "ossel/resource_ossel_rule.h"

namespace ossel {
namespace {

using nlohmann::json;

framework::ResourceData PlannedCreate(const framework::Resource& resource, const char* type,
                                      const json& config) {
  framework::PlanResult plan = framework::PlanChange(resource, type, json(), config, {});
  EXPECT_FALSE(framework::HasError(plan.diagnostics));
  return framework::DataForApply(resource, json(), plan.planned_state, plan.unknown);
}

TEST(TokenLifetimeRangeTest, LifetimesPastThirtyTwoBitsAreSentAndReadWhole) {
  constexpr long long kLong = 3000000000;  // above the largest 32-bit integer
  const framework::Resource api = newResourceServer();
  auto server = PlannedCreate(api, "ossel_resource_server",
                              {{"identifier", "https://api"},
                               {"token_lifetime", kLong},
                               {"token_lifetime_for_web", kLong}});
  EXPECT_EQ(management::wire::Encode(buildResourceServer(server)),
            R"({"identifier":"https://api","token_lifetime":3000000000,)"
            R"("token_lifetime_for_web":3000000000})"
            "\n");

  const framework::Resource app = newClient();
  auto client =
      PlannedCreate(app, "ossel_client",
                    {{"name", "app"}, {"jwt_configuration", {{{"lifetime_in_seconds", kLong}}}}});
  EXPECT_EQ(management::wire::Encode(buildClient(client)),
            R"({"name":"app","jwt_configuration":{"lifetime_in_seconds":3000000000,"scopes":null}})"
            "\n");

  management::ResourceServer read;
  const auto status = management::wire::Decode(R"({"token_lifetime":3000000000})", read);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(read.GetTokenLifetime(), kLong);
  management::Client read_client;
  ASSERT_TRUE(management::wire::Decode(
                  R"({"jwt_configuration":{"lifetime_in_seconds":3000000000}})", read_client)
                  .ok());
  EXPECT_EQ(read_client.GetJWTConfiguration()->GetLifetimeInSeconds(), kLong);
}

TEST(TokenLifetimeRangeTest, RuleOrderPastThirtyTwoBitsIsSentAndReadWhole) {
  constexpr long long kLong = 3000000000;
  const framework::Resource rules = newRule();  // the data refers to its schema
  auto rule =
      PlannedCreate(rules, "ossel_rule", {{"name", "big"}, {"script", "s"}, {"order", kLong}});
  EXPECT_EQ(management::wire::Encode(buildRule(rule)),
            R"({"name":"big","script":"s","order":3000000000})"
            "\n");
  management::Rule read;
  ASSERT_TRUE(management::wire::Decode(R"({"order":3000000000})", read).ok());
  EXPECT_EQ(read.GetOrder(), kLong);
}

}  // namespace
}  // namespace ossel
