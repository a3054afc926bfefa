// Prompt settings, end to end: a handle on the tenant's one prompt object
// that changes only what the configuration writes and forgets it on destroy.
#include <gtest/gtest.h>

#include "harness.h"
#include "management/prompt.h"

namespace acceptance {
namespace {

std::string Experience(Harness& h) {
  auto prompt = management::PromptManager(h.api()).Read();
  EXPECT_TRUE(prompt.ok()) << prompt.status().message();
  return prompt.ok() ? prompt->GetUniversalLoginExperience() : "";
}

TEST(PromptAcceptance, ChangesOnlyWhatIsWrittenDriftImportAndForget) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_prompt.login";
  // Destroy sends nothing and leaves the settings; what remains is any write
  // since the last step.
  test_case.remaining = [&h](management::Management&) {
    return static_cast<int>(h.Writes().size());
  };
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_prompt.login",
          .minimal = Json::object(),
          .full = {{"universal_login_experience", "new"}},
          .minimal_writes = std::vector<ExpectedRequest>{{"PATCH", "prompts", "{}"}},
          .full_writes = std::vector<ExpectedRequest>{{"PATCH", "prompts",
                                                       R"({"universal_login_experience":"new"})"}},
          // Left out, the experience is the tenant's to keep.
          .removal_writes = std::vector<ExpectedRequest>{},
          .after_removal = [](Harness& harness) { EXPECT_EQ(Experience(harness), "new"); }});
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    const Json& recorded = state["resources"][0];
    EXPECT_EQ(recorded["id"], "prompts");
    // What a new tenant shows is recorded.
    EXPECT_EQ(recorded["attributes"]["universal_login_experience"], "classic");
  };
  const Json configured =
      Resources({{"ossel_prompt.login", {{"universal_login_experience", "new"}}}});
  test_case.steps.push_back(
      {.description = "a change behind the host's back is planned and put right",
       .resources = configured,
       .writes = std::vector<ExpectedRequest>{{"PATCH", "prompts",
                                               R"({"universal_login_experience":"new"})"}},
       .before =
           [](Harness& harness) {
             management::Prompt classic{"classic"};
             ASSERT_TRUE(management::PromptManager(harness.api()).Update(classic).ok());
             harness.tenant().ClearJournal();
           },
       .check =
           [&h](const Json&) {
             EXPECT_EQ(Experience(h), "new");
             h.tenant().ClearJournal();
           }});
  test_case.steps.push_back(
      {.description = "an experience the tenant does not know is refused before anything is sent",
       .resources = Resources({{"ossel_prompt.login", {{"universal_login_experience", "modern"}}}}),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "universal_login_experience"});
  test_case.steps.push_back({.description = "back to the configured experience",
                             .resources = configured,
                             .writes = std::vector<ExpectedRequest>{}});
  h.Run(test_case);
  EXPECT_EQ(Experience(h), "new");  // destroy left the settings as they were
}

}  // namespace
}  // namespace acceptance
