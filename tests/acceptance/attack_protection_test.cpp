// Attack protection, end to end: a handle on the tenant's three settings
// objects that sends only a written block that changed, with only what it
// writes, and forgets the settings on destroy.
#include <gtest/gtest.h>

#include "harness.h"
#include "management/attack_protection.h"

namespace acceptance {
namespace {

// Runs one attack protection resource through its life: created empty, filled, emptied, partly
// configured, changed from outside and finally forgotten. The steps go to Harness::Run in a fixed
// order, and the expected bodies depend on the values that earlier steps left on the tenant.
// BruteForceAttempts reads the limit straight from the tenant, bypassing the recorded state, and
// returns -1 when the read fails or no limit is set. The journal of writes is shared as well: it
// serves the check after destroy, so steps clear it once their own writes have been verified.
long long BruteForceAttempts(Harness& h) {
  auto settings = management::AttackProtectionManager(h.api()).BruteForce();
  EXPECT_TRUE(settings.ok()) << settings.status().message();
  return settings.ok() ? settings->MaxAttempts.value_or(-1) : -1;
}

constexpr char kBruteForce[] = "attack-protection/brute-force-protection";
constexpr char kBreached[] = "attack-protection/breached-password-detection";
constexpr char kSuspicious[] = "attack-protection/suspicious-ip-throttling";

// The settings exist whether or not the resource does, so create and destroy are expected to send
// nothing by themselves.
TEST(AttackProtectionAcceptance, WrittenBlocksOnlyDriftImportAndForget) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_attack_protection.tenant";
  // Destroy sends nothing; what remains is any write since the last step.
  test_case.remaining = [&h](management::Management&) {
    return static_cast<int>(h.Writes().size());
  };
  // Sets all three blocks. The nested pre_login and pre_user_registration blocks have no field of
  // that name in the request: they are sent under stage, as pre-login and pre-user-registration.
  const Json full = {{"brute_force_protection",
                      {{"enabled", false},
                       {"shields", {"block"}},
                       {"allowlist", {"192.0.2.0/24"}},
                       {"mode", "count_per_identifier"},
                       {"max_attempts", 5}}},
                     {"breached_password_detection",
                      {{"enabled", true},
                       {"shields", {"admin_notification"}},
                       {"admin_notification_frequency", {"daily"}},
                       {"method", "enhanced"},
                       {"pre_user_registration", {{"shields", {"block"}}}}}},
                     {"suspicious_ip_throttling",
                      {{"enabled", false},
                       {"shields", {"block"}},
                       {"allowlist", {"198.51.100.7"}},
                       {"pre_login", {{"max_attempts", 50}, {"rate", 3600}}},
                       {"pre_user_registration", {{"max_attempts", 20}, {"rate", 600}}}}}};
  // Each written block becomes a PATCH to its own path. Removing the blocks sends nothing, and
  // max_attempts read from the tenant is still the 5 that the full step wrote.
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_attack_protection.tenant",
          .minimal = Json::object(),
          .full = full,
          .minimal_writes = std::vector<ExpectedRequest>{},
          .full_writes =
              std::vector<ExpectedRequest>{
                  {"PATCH", kBruteForce,
                   R"({"enabled":false,"shields":["block"],"allowlist":["192.0.2.0/24"],)"
                   R"("mode":"count_per_identifier","max_attempts":5})"},
                  {"PATCH", kBreached,
                   R"({"enabled":true,"shields":["admin_notification"],)"
                   R"("admin_notification_frequency":["daily"],"method":"enhanced",)"
                   R"("stage":{"pre-user-registration":{"shields":["block"]}}})"},
                  {"PATCH", kSuspicious,
                   R"({"enabled":false,"shields":["block"],"allowlist":["198.51.100.7"],)"
                   R"("stage":{"pre-login":{"max_attempts":50,"rate":3600},)"
                   R"("pre-user-registration":{"max_attempts":20,"rate":600}}})"}},
          // Left out, the settings are the tenant's to keep.
          .removal_writes = std::vector<ExpectedRequest>{},
          .after_removal = [](Harness& harness) { EXPECT_EQ(BruteForceAttempts(harness), 5); }});
  // Keeps the generated check by copying it before the replacement, then adds the values that an
  // empty configuration should record.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    // What a new tenant holds is recorded.
    const Json& attributes = state["resources"][0]["attributes"];
    EXPECT_EQ(state["resources"][0]["id"], "attack-protection");
    // Blocks are recorded as lists, hence the [0] before each member.
    EXPECT_EQ(attributes["brute_force_protection"][0]["max_attempts"], 10);
    EXPECT_EQ(attributes["brute_force_protection"][0]["enabled"], true);
    EXPECT_EQ(attributes["suspicious_ip_throttling"][0]["pre_login"][0]["rate"], 864000);
  };
  // Names one member in each of two blocks, and three of the steps below use it, so any write in
  // the later ones comes from a change on the tenant and not in the configuration.
  const Json configured =
      Resources({{"ossel_attack_protection.tenant",
                  {{"brute_force_protection", {{"max_attempts", 7}}},
                   {"suspicious_ip_throttling", {{"pre_login", {{"rate", 7200}}}}}}}});
  // The tenant still holds the values of the full step, so max_attempts goes from 5 to 7 and rate
  // from 3600 to 7200. The limit of 50 in pre_login is not configured and must not appear in the
  // body.
  test_case.steps.push_back(
      {.description = "a written member that changed goes out alone; the stage merges",
       .resources = configured,
       .writes = std::vector<ExpectedRequest>{{"PATCH", kBruteForce, R"({"max_attempts":7})"},
                                              {"PATCH", kSuspicious,
                                               R"({"stage":{"pre-login":{"rate":7200}}})"}},
       .check = [&h](const Json& state) {
         const Json& pre_login =
             state["resources"][0]["attributes"]["suspicious_ip_throttling"][0]["pre_login"][0];
         EXPECT_EQ(pre_login["rate"], 7200);
         EXPECT_EQ(pre_login["max_attempts"], 50);  // kept by the merge
         // The case's remaining counter reads this journal after destroy, so writes that are
         // already verified must not stay in it.
         h.tenant().ClearJournal();
       }});
  test_case.steps.push_back(
      {.description = "a change behind the host's back is planned and put right",
       .resources = configured,
       .writes = std::vector<ExpectedRequest>{{"PATCH", kBruteForce, R"({"max_attempts":7})"}},
       .before =
           [](Harness& harness) {
             // Only the limit is set, so the other brute force settings are not part of this
             // update. The plan must name that one block and the apply must send 7 again.
             management::BruteForceProtection three;
             three.MaxAttempts = 3;
             ASSERT_TRUE(
                 management::AttackProtectionManager(harness.api()).UpdateBruteForce(three).ok());
           },
       .plan_changes =
           std::map<std::string, std::vector<std::string>>{
               {"ossel_attack_protection.tenant", {"brute_force_protection"}}},
       .check = [&h](const Json&) { h.tenant().ClearJournal(); }});
  // The limit stays at 7, which leaves the unknown shield as the only possible cause of the error.
  test_case.steps.push_back(
      {.description = "a shield the tenant does not know is refused before anything is sent",
       .resources = Resources(
           {{"ossel_attack_protection.tenant",
             {{"brute_force_protection", {{"max_attempts", 7}, {"shields", {"captcha"}}}}}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "shields"});
  // Puts a valid configuration back before the case ends. It sends nothing, because the refused
  // step changed nothing on the tenant.
  test_case.steps.push_back({.description = "back to the configured settings",
                             .resources = configured,
                             .writes = std::vector<ExpectedRequest>{}});
  h.Run(test_case);
  EXPECT_EQ(BruteForceAttempts(h), 7);  // destroy left the settings as they were
}

}  // namespace
}  // namespace acceptance
