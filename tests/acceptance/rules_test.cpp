// Rules and rule configuration values, end to end.
#include <gtest/gtest.h>

#include "harness.h"

namespace acceptance {
namespace {

int Rules(management::Management& api) {
  auto list = api.Rule.List();
  return list.ok() ? static_cast<int>(list->Rules.size()) : -1;
}

int RuleConfigs(management::Management& api) {
  auto list = api.RuleConfig.List();
  return list.ok() ? static_cast<int>(list->size()) : -1;
}

Json Rule(Json attributes) { return Resources({{"ossel_rule.greet", std::move(attributes)}}); }

TEST(RuleAcceptance, CreateUpdateDriftImportDestroy) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_rule.greet";
  test_case.remaining = Rules;
  test_case.steps = {
      {.description = "create without order, enabled false",
       .resources = Rule({{"name", "greet users"}, {"script", "s1"}, {"enabled", false}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"POST", "rules", R"({"name":"greet users","script":"s1","enabled":false})"}},
       .check =
           [](const Json& state) {
             const Json& a = state["resources"][0]["attributes"];
             EXPECT_TRUE(a["order"].is_number_integer()) << "the tenant's order is recorded";
             EXPECT_EQ(a["enabled"], false);
           }},
      {.description = "change only the script and switch it on",
       .resources = Rule({{"name", "greet users"}, {"script", "s2"}, {"enabled", true}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "rules/{ossel_rule.greet}",
                                               R"({"script":"s2","enabled":true})"}}},
      {.description = "remove enabled: sent as false; order stays the tenant's",
       .resources = Rule({{"name", "greet users"}, {"script", "s2"}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "rules/{ossel_rule.greet}",
                                               R"({"enabled":false})"}}},
      {.description = "configure the order",
       .resources = Rule({{"name", "greet users"}, {"script", "s2"}, {"order", 7}}),
       .writes =
           std::vector<ExpectedRequest>{{"PATCH", "rules/{ossel_rule.greet}", R"({"order":7})"}}},
      {.description = "a rule deleted behind the host's back is created again",
       .resources =
           Rule({{"name", "greet users"}, {"script", "s2"}, {"order", 7}, {"enabled", false}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"POST", "rules",
                R"({"name":"greet users","script":"s2","order":7,"enabled":false})"}},
       .before =
           [](Harness& harness) {
             const std::string id = harness.Resource("ossel_rule.greet")["id"];
             ASSERT_TRUE(harness.api().Rule.Delete(id).ok());
           }},
      {.description = "an invalid name fails validation before any request",
       .resources = Rule({{"name", "-greet"}, {"script", "s2"}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error =
           "invalid value for name (Can only contain alphanumeric characters, spaces and '-'. "
           "Can neither start nor end with '-' or spaces.)"},
  };
  h.Run(test_case);
}

Json Config(const std::string& key, const std::string& value) {
  return Resources({{"ossel_rule_config.channel", {{"key", key}, {"value", value}}}});
}

TEST(RuleConfigAcceptance, PutByKeyReplaceOnNewKeyImportDestroy) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_rule_config.channel";
  test_case.import_skips = {"value"};  // never read back
  test_case.remaining = RuleConfigs;
  test_case.steps = {
      {.description = "create: the key travels in the path, the body is the value alone",
       .resources = Config("AUDIT_CHANNEL", "v1"),
       .writes = std::vector<ExpectedRequest>{{"PUT", "rules-configs/AUDIT_CHANNEL",
                                               R"({"value":"v1"})"}},
       .check =
           [](const Json& state) {
             EXPECT_EQ(state["resources"][0]["id"], "AUDIT_CHANNEL");
             EXPECT_EQ(state["resources"][0]["attributes"]["value"], "v1");
           }},
      {.description = "a new value is written under the same key",
       .resources = Config("AUDIT_CHANNEL", "v2"),
       .writes = std::vector<ExpectedRequest>{{"PUT", "rules-configs/AUDIT_CHANNEL",
                                               R"({"value":"v2"})"}}},
      {.description = "a new key replaces the value: old key deleted, new one written",
       .resources = Config("SECURITY_CHANNEL", "v2"),
       .writes = std::vector<ExpectedRequest>{{"DELETE", "rules-configs/AUDIT_CHANNEL", ""},
                                              {"PUT", "rules-configs/SECURITY_CHANNEL",
                                               R"({"value":"v2"})"}},
       .check =
           [](const Json& state) {
             EXPECT_EQ(state["resources"][0]["id"], "SECURITY_CHANNEL");
             EXPECT_EQ(state["resources"][0]["attributes"]["key"], "SECURITY_CHANNEL");
           }},
      {.description = "a value removed behind the host's back is written again",
       .resources = Config("SECURITY_CHANNEL", "v2"),
       .writes = std::vector<ExpectedRequest>{{"PUT", "rules-configs/SECURITY_CHANNEL",
                                               R"({"value":"v2"})"}},
       .before =
           [](Harness& harness) {
             ASSERT_TRUE(harness.api().RuleConfig.Delete("SECURITY_CHANNEL").ok());
           }},
  };
  h.Run(test_case);
}

TEST(RuleConfigAcceptance, ValueIsHiddenInPlansAndShow) {
  Harness h;
  h.WriteConfig(Config("K", "very-secret-value"));
  const CommandResult plan = h.CairnLite({"plan"});
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_EQ(plan.out.find("very-secret-value"), std::string::npos) << plan.out;
  EXPECT_NE(plan.out.find("(sensitive value)"), std::string::npos) << plan.out;
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  const CommandResult show = h.CairnLite({"show"});
  EXPECT_EQ(show.out.find("very-secret-value"), std::string::npos) << show.out;
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  EXPECT_EQ(RuleConfigs(h.api()), 0);
}

}  // namespace
}  // namespace acceptance
