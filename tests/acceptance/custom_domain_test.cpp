// Custom domains, end to end: created, read and deleted only; letter case
// and an import never replace a live domain.
#include <gtest/gtest.h>

#include "harness.h"
#include "management/custom_domain.h"

namespace acceptance {
namespace {

// Counts the custom domains the tenant holds, asked through the management API and not through the
// recorded state. A failed listing gives -1, so it can't be mistaken for the 0 of an empty tenant.
int Domains(management::Management& api) {
  auto list = management::CustomDomainManager(api).List();
  return list.ok() ? static_cast<int>(list->size()) : -1;
}

// The defaults are written in mixed case and capitals although the tenant records both values in
// lower case, so a test that uses them also covers the case rule. Unlike the minimal configuration
// below, this one always sets verification_method.
Json Domain(const std::string& domain, const std::string& type = "Self_Managed_Certs",
            const std::string& method = "TXT") {
  return Resources({{"ossel_custom_domain.login",
                     {{"domain", domain}, {"type", type}, {"verification_method", method}}}});
}

TEST(CustomDomainAcceptance, CreateReplaceDriftImportDestroy) {
  Harness h;
  Case test_case;
  test_case.import_address = "ossel_custom_domain.login";
  test_case.remaining = Domains;
  // Leaves verification_method out, so the first POST carries two members only and the tenant
  // picks the method. The full form differs from it just by "TXT".
  const Json minimal = {{"domain", "login.acme.example"}, {"type", "Self_Managed_Certs"}};
  Json full = minimal;
  full["verification_method"] = "TXT";
  // An empty request list is a claim of its own: the step must send no write. It holds for the
  // full form because "TXT" and the recorded "txt" differ in case alone.
  test_case.steps = ConvergenceSteps(
      h, {.address = "ossel_custom_domain.login",
          .minimal = minimal,
          .full = full,
          // Sent in the case written; the method is the tenant's to choose.
          .minimal_writes = std::vector<ExpectedRequest>{{"POST", "custom-domains",
                                                          R"({"domain":"login.acme.example",)"
                                                          R"("type":"Self_Managed_Certs"})"}},
          // The tenant's txt written in capitals is no change, and leaving it
          // out again keeps it: neither replaces the live domain.
          .full_writes = std::vector<ExpectedRequest>{},
          .removal_writes = std::vector<ExpectedRequest>{},
          .after_removal = [](Harness& harness) {
            // Asks the tenant by the id in the state, which shows that the live domain survived
            // the removal of the attribute and kept its method.
            auto held = management::CustomDomainManager(harness.api())
                            .Read(harness.Resource("ossel_custom_domain.login")["id"]);
            ASSERT_TRUE(held.ok()) << held.status().message();
            EXPECT_EQ(held->GetVerificationMethod(), "txt");
          }});
  // The capture copies the step's existing check before the assignment replaces it, and the new
  // check calls that copy first. Without the copy the checks built by ConvergenceSteps would be
  // lost for this step.
  test_case.steps.front().check = [created = test_case.steps.front().check](const Json& state) {
    created(state);
    const Json& r = state["resources"][0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r["id"].get<std::string>().rfind("cd_", 0), 0u);
    const Json& a = r["attributes"];
    EXPECT_EQ(a["type"], "self_managed_certs") << "recorded lower-cased";
    EXPECT_EQ(a["verification_method"], "txt") << "the tenant's choice is recorded";
    EXPECT_EQ(a["status"], "pending_verification");
    EXPECT_EQ(a["verification"][0]["methods"][0]["name"], "txt");
    EXPECT_TRUE(a["verification"][0]["methods"][0]["record"].is_string());
  };
  // These steps depend on their order. The first moves the resource to id.acme.example; the second
  // writes the same values in another letter case, so its POST comes from the deletion done
  // beforehand and not from a changed configuration.
  const std::vector<Step> own = {
      {.description = "another domain: DELETE the old one, then POST the new one",
       .resources = Domain("id.acme.example", "ossel_managed_certs", "txt"),
       .writes =
           std::vector<ExpectedRequest>{
               {"DELETE", "custom-domains/{ossel_custom_domain.login}", ""},
               {"POST", "custom-domains",
                R"({"domain":"id.acme.example","type":"ossel_managed_certs",)"
                R"("verification_method":"txt"})"}}},
      {.description = "a domain removed behind the host's back is created again",
       .resources = Domain("id.acme.example", "OSSEL_MANAGED_CERTS", "Txt"),
       .writes =
           std::vector<ExpectedRequest>{
               {"POST", "custom-domains",
                R"({"domain":"id.acme.example","type":"OSSEL_MANAGED_CERTS",)"
                R"("verification_method":"Txt"})"}},
       .before =
           [](Harness& harness) {
             // The id is looked up when the step runs, because the step before it replaced the
             // domain that the earlier steps created.
             const std::string id = harness.Resource("ossel_custom_domain.login")["id"];
             ASSERT_TRUE(management::CustomDomainManager(harness.api()).Delete(id).ok());
           }},
      {.description = "cname is refused before any request",
       .resources = Domain("id.acme.example", "ossel_managed_certs", "cname"),
       .writes = std::vector<ExpectedRequest>{},
       .expect_error = "expected verification_method to be one of [txt], got cname"},
  };
  test_case.steps.insert(test_case.steps.end(), own.begin(), own.end());
  h.Run(test_case);
}

TEST(CustomDomainAcceptance, VerificationOutsideTheResourceShowsInTheNextRead) {
  Harness h;
  h.WriteConfig(Domain("login.acme.example"));
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  // This copy is taken before the verification and serves below as the record of what the first
  // apply stored.
  const Json created = h.Resource("ossel_custom_domain.login");
  // Goes straight to the tenant, so the recorded status is out of date until the refresh.
  ASSERT_TRUE(management::CustomDomainManager(h.api()).Verify(created["id"]).ok());

  // A ready domain's answer has no verification records: the recorded ones stay.
  ASSERT_EQ(h.CairnLite({"refresh"}).exit_code, 0);
  const Json a = h.Resource("ossel_custom_domain.login")["attributes"];
  EXPECT_EQ(a["status"], "ready");
  EXPECT_EQ(a["verification"], created["attributes"]["verification"]);
  // Exit code 0 here stands for an empty plan: neither the new status nor the kept records may
  // count as a change.
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);

  // Gone in the tenant before the delete's own request: still a success.
  ossel_emulator::FaultRule gone;
  gone.method = "DELETE";
  // The path holds this domain's id, so the 404 answers the delete of this domain and of no other.
  gone.path = "/api/v2/custom-domains/" + created["id"].get<std::string>();
  gone.status = 404;
  h.tenant().AddFault(gone);
  const CommandResult destroy = h.CairnLite({"destroy"});
  EXPECT_EQ(destroy.exit_code, 0) << destroy.out << destroy.err;
  EXPECT_TRUE(h.State()["resources"].empty());
}

}  // namespace
}  // namespace acceptance
