// Prompt custom texts, end to end: the document put whole, compared as JSON,
// emptied on destroy; and the tenant-wide settings exported.
#include <gtest/gtest.h>

#include "harness.h"
#include "management/prompt_custom_text.h"

namespace acceptance {
namespace {

// Plays a list of configuration steps against the harness's tenant, then checks that export finds
// settings the configuration never named. ConvergenceSteps supplies the shared steps, the first
// test appends its own, and h.Run plays them in order; a step builds on the texts the one before
// it left, so moving one changes the writes to expect. StoredTexts and PutText go through the
// management API instead of the command line, which lets a test look at the tenant or alter it
// without the recorded state knowing.
constexpr char kPath[] = "prompts/login/custom-text/en";

// The body goes in as a string, not as nested JSON, so its key order and spacing reach the
// configuration exactly as the step wrote them.
Json Text(const std::string& body) {
  return Resources({{"ossel_prompt_custom_text.login_en",
                     {{"prompt", "login"}, {"language", "en"}, {"body", body}}}});
}

// Gives 1 if the prompt holds any text, however many screens it covers, 0 if it holds none and -1
// if the read fails, so a failed read can't pass for an emptied prompt.
int StoredTexts(management::Management& api) {
  auto text = management::PromptCustomTextManager(api).Read("login", "en");
  return text.ok() ? static_cast<int>(!text->empty()) : -1;
}

// Replaces the whole login/en document, so passing {} empties it. The ASSERT leaves just this
// helper: on failure the test is marked failed, but the caller carries on.
void PutText(Harness& h, const management::CustomText& text) {
  management::CustomText sent = text;
  ASSERT_TRUE(management::PromptCustomTextManager(h.api()).Put("login", "en", sent).ok());
}

TEST(PromptCustomTextAcceptance, DocumentComparedAsJsonDriftImportAndDestroy) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_prompt_custom_text.login_en";
  test_case.remaining = StoredTexts;
  const std::string body = R"({"login":{"title":"Welcome","description":"Sign in"}})";
  // Minimal and full are the same document because the body is required and nothing is optional
  // here. The expected PUT lists description before title, the reverse of the body, since bodies
  // are compared as JSON.
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_prompt_custom_text.login_en",
          .minimal = {{"prompt", "login"}, {"language", "en"}, {"body", body}},
          .full = {{"prompt", "login"}, {"language", "en"}, {"body", body}},
          .minimal_writes = std::vector<ExpectedRequest>{
              {"PUT", kPath, R"({"login":{"description":"Sign in","title":"Welcome"}})"}}});
  // The capture takes the shared check before the assignment replaces it; without the call to
  // created, the shared expectations of the first step would be lost.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    EXPECT_EQ(state["resources"][0]["id"], "login:en");
    // The text as written stays recorded.
    EXPECT_EQ(state["resources"][0]["attributes"]["body"],
              R"({"login":{"title":"Welcome","description":"Sign in"}})");
  };
  // The last two steps repeat the configuration of the second one, so the PUT they expect can come
  // from nothing but the change made in before.
  const std::vector<Step> own = {
      {.description = "another key order and spacing plan no change",
       .resources =
           Text("{\n  \"login\": {\"description\": \"Sign in\", \"title\": \"Welcome\"}\n}"),
       .writes = std::vector<ExpectedRequest>{},
       .plan_changes = std::map<std::string, std::vector<std::string>>{}},
      {.description = "a new text puts the whole document",
       .resources = Text(R"({"login":{"title":"Hello"},"login-id":{"title":"Who?"}})"),
       .writes =
           std::vector<ExpectedRequest>{
               {"PUT", kPath, R"({"login":{"title":"Hello"},"login-id":{"title":"Who?"}})"}}},
      {.description = "a text changed behind the host's back is planned and put right",
       .resources = Text(R"({"login":{"title":"Hello"},"login-id":{"title":"Who?"}})"),
       .writes =
           std::vector<ExpectedRequest>{
               {"PUT", kPath, R"({"login":{"title":"Hello"},"login-id":{"title":"Who?"}})"}},
       .before =
           [](Harness& harness) {
             // This drops login-id as well as changing the title, yet the plan names the single
             // attribute body, because the document is one value to the resource.
             PutText(harness, {{"login", {Json{{"title", "Hi"}}}}});
           },
       .plan_changes =
           std::map<std::string, std::vector<std::string>>{
               {"ossel_prompt_custom_text.login_en", {"body"}}}},
      {.description = "texts emptied behind the host's back are put again",
       .resources = Text(R"({"login":{"title":"Hello"},"login-id":{"title":"Who?"}})"),
       .writes =
           std::vector<ExpectedRequest>{
               {"PUT", kPath, R"({"login":{"title":"Hello"},"login-id":{"title":"Who?"}})"}},
       .before = [](Harness& harness) { PutText(harness, {}); }},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  // Texts that are no JSON object are refused before anything is sent.
  for (const auto& [text, message] :
       std::vector<std::pair<std::string, std::string>>{{"", "is empty"},
                                                        {"{\"login\":", "invalid JSON"},
                                                        {"[\"login\"]", "must be a JSON object"},
                                                        {"{}", "holds no texts"}}) {
    // A pair of braces parses and is an object, but is still refused for holding no texts. The
    // empty write list matters as much as the message: the text stored by the earlier steps must
    // survive a refusal.
    test_case.steps.push_back({.description = "refused: " + text,
                               .resources = Text(text),
                               .writes = std::vector<ExpectedRequest>{},
                               .expect_error = message});
  }
  h.Run(test_case);
  // Exactly 0 is wanted: 1 would mean texts left after the destroy, -1 a failed read.
  EXPECT_EQ(StoredTexts(h.api()), 0);
}

// Attack protection and the prompt texts a tenant holds are exported, and
// the export plans clean.
TEST(PromptCustomTextAcceptance, TenantSettingsAreExported) {
  Harness h;
  h.WriteConfig(Resources(
      {{"ossel_attack_protection.tenant", {{"brute_force_protection", {{"max_attempts", 4}}}}}}));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  // Both texts are put directly, so the state written by the apply doesn't know them and the
  // export has to find them in the tenant.
  PutText(h, {{"login", {Json{{"title", "Bonjour"}}}}});
  management::CustomText signup = {{"signup", {Json{{"title", "Join"}}}}};
  ASSERT_TRUE(management::PromptCustomTextManager(h.api()).Put("signup", "en", signup).ok());

  // Separate config and state names keep the exported result apart from the files the apply used;
  // the plan below must name the same two.
  const CommandResult exported =
      h.CairnLite({"export", "--types", "ossel_attack_protection,ossel_prompt_custom_text",
                   "--config", "exported.cairn.json", "--state", "exported.state.json"});
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  const Json state = h.State("exported.state.json");
  std::vector<std::string> ids;
  for (const Json& resource : state["resources"]) ids.push_back(resource["id"]);
  // Sorted so that the comparison doesn't depend on the order in which the export lists resources.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"attack-protection", "login:en", "signup:en"}))
      << state.dump(2);
  // Without --detailed-exitcode a plan with pending changes also ends in 0, so the flag is what
  // makes this check mean no changes.
  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode", "--config",
                                          "exported.cairn.json", "--state", "exported.state.json"});
  EXPECT_EQ(plan.exit_code, 0) << plan.out << plan.err;
}

}  // namespace
}  // namespace acceptance
