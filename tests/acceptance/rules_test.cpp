// Rules and rule configuration values, end to end.
#include <gtest/gtest.h>

#include "harness.h"
#include "management/rule.h"
#include "management/rule_config.h"

namespace acceptance {
namespace {

// Exercises rules and rule configuration values by applying configurations and comparing the
// requests sent, the recorded state and the tenant itself. Rule and Config each build a
// configuration for one fixed address; the Case tests hand steps made from them to Run, while the
// other tests drive the command line directly with WriteConfig and CairnLite. Rules and
// RuleConfigs count what the tenant holds and give -1 when the listing fails, so that an error
// cannot look like an empty tenant.
int Rules(management::Management& api) {
  auto list = management::RuleManager(api).List();
  return list.ok() ? static_cast<int>(list->Rules.size()) : -1;
}

int RuleConfigs(management::Management& api) {
  auto list = management::RuleConfigManager(api).List();
  return list.ok() ? static_cast<int>(list->size()) : -1;
}

Json Rule(Json attributes) { return Resources({{"ossel_rule.greet", std::move(attributes)}}); }

TEST(RuleAcceptance, CreateUpdateDriftImportDestroy) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_rule.greet";
  test_case.remaining = Rules;
  const Json minimal = {{"name", "greet users"}, {"script", "s1"}};
  // The second step sends order and enabled alone, as name and script are unchanged; `false`
  // counts as a configured value and is sent. The third leaves both out and sends nothing.
  test_case.steps = ConvergenceSteps(
      h,
      {.address = "ossel_rule.greet",
       .minimal = minimal,
       .full = {{"name", "greet users"}, {"script", "s1"}, {"order", 7}, {"enabled", false}},
       // The tenant orders and enables a new rule itself.
       .minimal_writes = std::vector<ExpectedRequest>{{"POST", "rules",
                                                       R"({"name":"greet users","script":"s1"})"}},
       .full_writes = std::vector<ExpectedRequest>{{"PATCH", "rules/{ossel_rule.greet}",
                                                    R"({"order":7,"enabled":false})"}},
       // Order and enabled left out are the tenant's to keep: nothing to send.
       .removal_writes = std::vector<ExpectedRequest>{},
       .after_removal = [](Harness& harness) {
         auto rule = management::RuleManager(harness.api())
                         .Read(harness.Resource("ossel_rule.greet")["id"]);
         ASSERT_TRUE(rule.ok()) << rule.status().message();
         EXPECT_EQ(rule->GetOrder(), 7);
         EXPECT_FALSE(rule->GetEnabled());
       }});
  // These follow on from a rule with order 7 that is switched off. The first step leaves the order
  // out, so its PATCH does not mention it; 9 is sent later because it differs from 7. The deleted
  // rule comes back through a POST of all four attributes, as a new rule has nothing to compare
  // them with. "-greet" fails for its leading '-'.
  const std::vector<Step> own = {
      {.description = "change only the script and switch it on",
       .resources = Rule({{"name", "greet users"}, {"script", "s2"}, {"enabled", true}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "rules/{ossel_rule.greet}",
                                               R"({"script":"s2","enabled":true})"}}},
      {.description = "leaving enabled out again sends nothing: the rule stays on",
       .resources = Rule({{"name", "greet users"}, {"script", "s2"}}),
       .writes = std::vector<ExpectedRequest>{},
       .check =
           [](const Json& state) {
             // The state keeps the value last applied although the configuration no longer names
             // it.
             EXPECT_EQ(state["resources"][0]["attributes"]["enabled"], true);
           }},
      {.description = "configure the order",
       .resources = Rule({{"name", "greet users"}, {"script", "s2"}, {"order", 9}}),
       .writes =
           std::vector<ExpectedRequest>{{"PATCH", "rules/{ossel_rule.greet}", R"({"order":9})"}}},
      {.description = "a rule deleted behind the host's back is created again",
       .resources =
           Rule({{"name", "greet users"}, {"script", "s2"}, {"order", 9}, {"enabled", false}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"POST", "rules",
                R"({"name":"greet users","script":"s2","order":9,"enabled":false})"}},
       .before =
           [](Harness& harness) {
             // The state still holds this id after the deletion, which bypasses it; the apply has
             // to find out that the rule is gone.
             const std::string id = harness.Resource("ossel_rule.greet")["id"];
             ASSERT_TRUE(management::RuleManager(harness.api()).Delete(id).ok());
           }},
      {.description = "an invalid name fails validation before any request",
       .resources = Rule({{"name", "-greet"}, {"script", "s2"}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error =
           "invalid value for name (Can only contain alphanumeric characters, spaces and '-'. "
           "Can neither start nor end with '-' or spaces.)"},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

// Both keys used below go to one address, which makes a changed key a replacement of this resource
// and not a second one beside it.
Json Config(const std::string& key, const std::string& value) {
  return Resources({{"ossel_rule_config.channel", {{"key", key}, {"value", value}}}});
}

TEST(RuleConfigAcceptance, PutByKeyReplaceOnNewKeyImportDestroy) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_rule_config.channel";
  // Import cannot bring back the value, so it cannot be compared with the state from before the
  // import.
  test_case.import_skips = {"value"};
  // The tenant never returns a value, so after an import the plan writes
  // the configured one.
  test_case.import_diff = {"value"};
  test_case.remaining = RuleConfigs;
  // Both attributes are required: the minimal configuration is the whole one.
  const Json channel = {{"key", "AUDIT_CHANNEL"}, {"value", "v1"}};
  test_case.steps =
      ConvergenceSteps(h, {.address = "ossel_rule_config.channel",
                           .minimal = channel,
                           .full = channel,
                           // The key travels in the path, the body is the value alone.
                           .minimal_writes = std::vector<ExpectedRequest>{
                               {"PUT", "rules-configs/AUDIT_CHANNEL", R"({"value":"v1"})"}}});
  // Extends the last generated check. The capture copies it before the assignment overwrites the
  // member, so both run.
  test_case.steps.back().check = [created = test_case.steps.back().check](const Json& state) {
    created(state);
    EXPECT_EQ(state["resources"][0]["id"], "AUDIT_CHANNEL");
    // The recorded value comes from the configuration, as the tenant does not give it back.
    EXPECT_EQ(state["resources"][0]["attributes"]["value"], "v1");
  };
  // The key is the identity: v1 to v2 under one key is a plain PUT, while AUDIT_CHANNEL to
  // SECURITY_CHANNEL takes a DELETE of the old key before the PUT of the new one.
  const std::vector<Step> own = {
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
             ASSERT_TRUE(
                 management::RuleConfigManager(harness.api()).Delete("SECURITY_CHANNEL").ok());
           }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

TEST(RuleConfigAcceptance, ValueIsHiddenInPlansAndShow) {
  Harness h;
  h.WriteConfig(Config("K", "very-secret-value"));
  const CommandResult plan = h.CairnLite({"plan"});
  // A failed plan could print neither text, and the first search would then pass without proving
  // anything.
  ASSERT_EQ(plan.exit_code, 0) << plan.err;
  EXPECT_EQ(plan.out.find("very-secret-value"), std::string::npos) << plan.out;
  // Shows that the value is masked in the output rather than left out of it.
  EXPECT_NE(plan.out.find("(sensitive value)"), std::string::npos) << plan.out;
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  const CommandResult show = h.CairnLite({"show"});
  EXPECT_EQ(show.out.find("very-secret-value"), std::string::npos) << show.out;
  ASSERT_EQ(h.CairnLite({"destroy"}).exit_code, 0);
  EXPECT_EQ(RuleConfigs(h.api()), 0);
}

}  // namespace
}  // namespace acceptance

namespace acceptance {
namespace {

// A PATCH the tenant refuses records nothing of the planned change, so the
// next apply sends the same PATCH again instead of believing it applied.
TEST(RuleAcceptance, FailedUpdateIsSentAgainByTheNextApply) {
  Harness h;
  h.WriteConfig(Rule({{"name", "greet users"}, {"script", "s1"}}));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  // The fault's path needs the real id, known once the first apply has created the rule.
  const std::string id = h.Resource("ossel_rule.greet")["id"];
  ossel_emulator::FaultRule fault;
  fault.method = "PATCH";
  fault.path = "/api/v2/rules/" + id;
  fault.status = 500;
  fault.body = R"({"statusCode":500,"error":"Internal Server Error","message":"down"})";
  // One refusal, so the second apply meets a tenant that accepts the PATCH.
  fault.times = 1;
  h.tenant().AddFault(fault);

  h.WriteConfig(Rule({{"name", "greet users"}, {"script", "s2"}}));
  const CommandResult failed = h.CairnLite({"apply"});
  EXPECT_EQ(failed.exit_code, 1);
  // Having s1 in the state is what makes the next plan see a change to s2.
  EXPECT_EQ(h.Resource("ossel_rule.greet")["attributes"]["script"], "s1");

  // Drops the refused PATCH from the journal, so that the single write counted below is the second
  // apply's.
  h.tenant().ClearJournal();
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  const auto writes = h.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "PATCH");
  // The journal's body ends in a newline, which the step tables above leave out.
  EXPECT_EQ(writes[0].body, "{\"script\":\"s2\"}\n");
  EXPECT_EQ(h.Resource("ossel_rule.greet")["attributes"]["script"], "s2");
}

}  // namespace
}  // namespace acceptance
