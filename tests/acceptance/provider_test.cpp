// Configuring the provider against the local tenant.
#include <gtest/gtest.h>

#include "harness.h"

namespace acceptance {
namespace {

// Any valid resource would do here: the tests that use it are about reaching the tenant, not about
// rules.
const Json kOneRule = Resources({{"ossel_rule.r", {{"name", "traced"}, {"script", "s"}}}});

TEST(ProviderAcceptance, WrongCredentialsFailBeforeAnyReadWithoutShowingTheSecret) {
  Harness h;
  h.WriteConfig(kOneRule);
  // The loop below looks at every journaled request, so whatever was sent before the plan has to
  // go first.
  h.tenant().ClearJournal();
  // The entry replaces the harness's own secret for this one run; the rest of the provider's
  // settings stay valid, so only the secret can be at fault.
  const CommandResult plan =
      h.CairnLite({"plan"}, {"OSSEL_CLIENT_SECRET=not-the-right-secret-123"});
  EXPECT_EQ(plan.exit_code, 1);
  EXPECT_NE(plan.err.find("oauth2: cannot fetch token: 401 Unauthorized"), std::string::npos)
      << plan.err;
  EXPECT_EQ(plan.err.find("not-the-right-secret-123"), std::string::npos) << plan.err;
  // Reads the whole journal and not Writes(), which leaves out GET: a plan that went on after the
  // refused token would show up as reads.
  for (const auto& entry : h.tenant().Journal()) {
    EXPECT_EQ(entry.path, "/oauth/token") << "no API request after a failed configure";
  }
}

TEST(ProviderAcceptance, DomainWithSchemeReachesTheSameTenant) {
  Harness h;
  // domain() carries no scheme, so the prefix makes the provider's setting differ in form from the
  // plain domain while naming the same host.
  h.WriteConfig(kOneRule, {{"domain", "https://" + h.tenant().domain()}});
  const CommandResult apply = h.CairnLite({"apply"});
  EXPECT_EQ(apply.exit_code, 0) << apply.err;
  EXPECT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
}

TEST(ProviderAcceptance, DebugTraceFromEnvironmentMasksSecretsAndConfigWins) {
  Harness h;
  h.WriteConfig(Resources({{"ossel_rule_config.c", {{"key", "K"}, {"value", "hidden-value-42"}}}}));
  // No provider block is written here, so the environment variable alone turns the trace on.
  ASSERT_EQ(h.CairnLite({"apply"}, {"OSSEL_DEBUG=1"}).exit_code, 0);
  const std::string traced = h.ProviderLog();
  // Proves that the trace is on and covers the request with the value; on an empty log the three
  // absences below would hold for nothing.
  EXPECT_NE(traced.find("PUT /api/v2/rules-configs/K"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("hidden-value-42"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("Authorization"), std::string::npos) << traced;
  EXPECT_EQ(traced.find(h.tenant().client_secret()), std::string::npos);

  // A setting written in the configuration wins over the variable.
  h.WriteConfig(Resources({{"ossel_rule_config.c", {{"key", "K"}, {"value", "other"}}}}),
                {{"debug", false}});
  // The log grows from run to run, so its size now marks where the second apply's output starts.
  // The changed value matters too: without it that apply would have no PUT to trace, and the check
  // would pass even with debug on.
  const std::size_t before = h.ProviderLog().size();
  ASSERT_EQ(h.CairnLite({"apply"}, {"OSSEL_DEBUG=1"}).exit_code, 0);
  EXPECT_EQ(h.ProviderLog().substr(before).find("rules-configs"), std::string::npos);
  EXPECT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
}

}  // namespace
}  // namespace acceptance
