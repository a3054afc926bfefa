// Token lifetimes (and the rule order) are 64-bit integers in configuration
// and on the wire: a value past 32 bits must neither wrap in a request nor
// fail a read.
#include <gtest/gtest.h>
#include <functional>
#include <string>

#include "management/client.h"
#include "management/resource_server.h"
#include "management/rule.h"
#include "management/wire.h"
#include "ossel/resource_ossel_client.h"
#include "ossel/resource_ossel_resource_server.h"
#include "ossel/resource_ossel_rule.h"
#include "planned_apply.h"

namespace ossel {
namespace {

using nlohmann::json;

constexpr long long kLong = 3000000000;  // above the largest 32-bit integer

TEST(TokenLifetimeRangeTest, ValuesPastThirtyTwoBitsAreSentAndReadWhole) {
  const struct {
    const char* type;
    std::function<framework::Resource()> make;
    json config;
    // The request body the builder's record encodes to.
    std::function<std::string(const framework::ResourceData&)> body;
    const char* expected_body;
    // Decodes an answer holding kLong and returns what the getter reads.
    std::function<long long()> read_back;
  } cases[] = {
      {"ossel_resource_server",
       newResourceServer,
       {{"identifier", "https://api"},
        {"token_lifetime", kLong},
        {"token_lifetime_for_web", kLong}},
       [](const framework::ResourceData& d) {
         return management::wire::Encode(buildResourceServer(d));
       },
       R"({"identifier":"https://api","token_lifetime":3000000000,)"
       R"("token_lifetime_for_web":3000000000})",
       [] {
         management::ResourceServer read;
         const auto status = management::wire::Decode(R"({"token_lifetime":3000000000})", read);
         EXPECT_TRUE(status.ok()) << status.message();
         return read.GetTokenLifetime();
       }},
      {"ossel_client",
       newClient,
       {{"name", "app"}, {"jwt_configuration", {{{"lifetime_in_seconds", kLong}}}}},
       [](const framework::ResourceData& d) { return management::wire::Encode(buildClient(d)); },
       R"({"name":"app","jwt_configuration":{"lifetime_in_seconds":3000000000,"scopes":null}})",
       [] {
         management::Client read;
         EXPECT_TRUE(management::wire::Decode(
                         R"({"jwt_configuration":{"lifetime_in_seconds":3000000000}})", read)
                         .ok());
         const auto* jwt = read.GetJWTConfiguration();
         return jwt == nullptr ? 0LL : jwt->GetLifetimeInSeconds();
       }},
      {"ossel_rule",
       newRule,
       {{"name", "big"}, {"script", "s"}, {"order", kLong}},
       [](const framework::ResourceData& d) { return management::wire::Encode(buildRule(d)); },
       R"({"name":"big","script":"s","order":3000000000})",
       [] {
         management::Rule read;
         EXPECT_TRUE(management::wire::Decode(R"({"order":3000000000})", read).ok());
         return read.GetOrder();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const framework::Resource resource = c.make();  // the data refers to its schema
    const auto data = test_support::PlannedData(resource, c.type, nullptr, c.config);
    EXPECT_EQ(c.body(data), std::string(c.expected_body) + "\n");
    EXPECT_EQ(c.read_back(), kLong);
  }
}

}  // namespace
}  // namespace ossel
