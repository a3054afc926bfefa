// Branding, end to end: a handle on the tenant's one branding object that
// sends one PATCH of what changed and forgets the object on destroy.
#include <gtest/gtest.h>

#include "harness.h"
#include "management/branding.h"

namespace acceptance {
namespace {

// The configurations, the import and the expected plan changes all use this one address, so they
// must change together.
constexpr const char* kAddress = "ossel_branding.look";

// Asks the tenant itself rather than the recorded state, so a check sees what was really stored. A
// failed read fails the test but still returns an empty object, so callers can compare fields
// without testing for a value first.
management::Branding Branding(Harness& h) {
  auto branding = management::BrandingManager(h.api()).Read();
  EXPECT_TRUE(branding.ok()) << branding.status().message();
  return branding.ok() ? *branding : management::Branding{};
}

TEST(BrandingAcceptance, SendsWhatChangedKeepsWhatIsLeftOutAndForgets) {
  Harness h;
  Case test_case;
  test_case.import_address = kAddress;
  // Destroy sends nothing and leaves the branding; what remains is any write
  // since the last step.
  test_case.remaining = [&h](management::Management&) {
    return static_cast<int>(h.Writes().size());
  };
  // The extra braces make colors and font one-element arrays, which is why a later step edits
  // colors[0]; in the PATCH each goes out as a plain object.
  const Json full = {{"colors", {{{"primary", "#112233"}, {"page_background", "#445566"}}}},
                     {"favicon_url", "https://cdn.example.com/favicon.ico"},
                     {"logo_url", "https://cdn.example.com/logo.png"},
                     {"font", {{{"url", "https://cdn.example.com/font.woff2"}}}}};
  test_case.steps = ConvergenceSteps(
      h, {.address = kAddress,
          .minimal = Json::object(),
          .full = full,
          // Nothing written: nothing to send.
          .minimal_writes = std::vector<ExpectedRequest>{},
          .full_writes =
              std::vector<ExpectedRequest>{
                  {"PATCH", "branding",
                   R"({"colors":{"primary":"#112233",)"
                   R"("page_background":"#445566"},)"
                   R"("favicon_url":"https://cdn.example.com/favicon.ico",)"
                   R"("logo_url":"https://cdn.example.com/logo.png",)"
                   R"("font":{"url":"https://cdn.example.com/font.woff2"}})"}},
          .removal_writes = std::vector<ExpectedRequest>{},
          .after_removal = [](Harness& harness) {
            // The value is the one the full step wrote: leaving logo_url out of the configuration
            // must not clear it on the tenant.
            EXPECT_EQ(Branding(harness).LogoURL, "https://cdn.example.com/logo.png");
          }});
  // The capture copies the check that ConvergenceSteps made before the assignment replaces it, so
  // both run.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    const Json& recorded = state["resources"][0];
    EXPECT_EQ(recorded["id"], "branding");
    EXPECT_EQ(recorded["attributes"]["colors"][0]["primary"], nullptr) << "a new tenant has none";
  };

  // The removal step left the tenant holding all the values of full, so here only the primary
  // colour differs; page_background, the URLs and the font match and stay out of the PATCH.
  Json one_colour = full;
  one_colour["colors"][0]["primary"] = "#000000";
  test_case.steps.push_back({.description = "one colour changed: one PATCH of that colour only",
                             .resources = Resources({{kAddress, one_colour}}),
                             .writes = std::vector<ExpectedRequest>{
                                 {"PATCH", "branding", R"({"colors":{"primary":"#000000"}})"}}});
  // An empty string that is written counts as a value, unlike an attribute left out, so it has to
  // reach the tenant and clear the logo.
  Json emptied = one_colour;
  emptied["logo_url"] = "";
  test_case.steps.push_back(
      {.description = "an emptied value that is written is sent",
       .resources = Resources({{kAddress, emptied}}),
       .writes = std::vector<ExpectedRequest>{{"PATCH", "branding", R"({"logo_url":""})"}},
       .check = [&h](const Json&) { EXPECT_EQ(Branding(h).LogoURL, ""); }});
  const Json empty_blocks = {{"colors", Json::object()},
                             {"font", Json::object()},
                             {"favicon_url", "https://cdn.example.com/new.ico"}};
  test_case.steps.push_back(
      {.description = "blocks written empty send nothing for their members",
       .resources = Resources({{kAddress, empty_blocks}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "branding", R"({"favicon_url":"https://cdn.example.com/new.ico"})"}},
       .check = [&h](const Json&) {
         // Black comes from the one-colour step. Without a Colors block the fallback gives an
         // empty one, so the test fails on the comparison instead of reading a missing value.
         EXPECT_EQ(Branding(h).Colors.value_or(management::BrandingColors{}).Primary, "#000000")
             << "the tenant keeps it";
       }});
  test_case.steps.push_back(
      {.description = "a change behind the host's back is planned and put right",
       .resources = Resources({{kAddress, empty_blocks}}),
       .writes =
           std::vector<ExpectedRequest>{
               {"PATCH", "branding", R"({"favicon_url":"https://cdn.example.com/new.ico"})"}},
       .before =
           [](Harness& harness) {
             // Only the icon is filled in, so it is the one attribute the plan may report as
             // changed.
             management::Branding drifted;
             drifted.FaviconURL = "https://elsewhere.example.com/f.ico";
             ASSERT_TRUE(management::BrandingManager(harness.api()).Update(drifted).ok());
             // Drops the PATCH this hook has just sent; otherwise it would be counted among the
             // writes expected of the host.
             harness.tenant().ClearJournal();
           },
       .plan_changes = std::map<std::string, std::vector<std::string>>{{kAddress, {"favicon_url"}}},
       .check = [&h](const Json&) { h.tenant().ClearJournal(); }});
  h.Run(test_case);
  // Read after the whole case, destroy included, has run: the icon restored by the last step must
  // still be there.
  EXPECT_EQ(Branding(h).FaviconURL, "https://cdn.example.com/new.ico")
      << "destroy left the branding as it was";
}

}  // namespace
}  // namespace acceptance
