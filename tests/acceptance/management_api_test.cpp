// The tenant's own Management API: an application granted scopes on it
// applies and converges, and the API itself can be imported by hand but is
// never the configuration's to change or delete.
#include <gtest/gtest.h>

#include "harness.h"
#include "management/resource_server.h"

namespace acceptance {
namespace {

// The trailing slash belongs to the identifier: SystemApiId compares the whole string, and the
// tests give the same text as a grant's audience and as an imported API's identifier.
std::string ManagementApi(Harness& h) { return "https://" + h.tenant().domain() + "/api/v2/"; }

// The id of the tenant's system API, found by its identifier.
std::string SystemApiId(Harness& h) {
  auto list = management::ResourceServerManager(h.api()).List();
  // EXPECT records the failure and goes on, and gtest's ASSERT macros cannot be used in a function
  // that returns a value, so the next line has to leave before `list` is dereferenced.
  EXPECT_TRUE(list.ok()) << list.status().message();
  if (!list.ok()) return "";
  for (const auto& server : list->ResourceServers) {
    if (server.GetIdentifier() == ManagementApi(h)) {
      // An unset flag fails here just as false does: the API must be marked as the system's, not
      // merely carry the right identifier.
      EXPECT_EQ(server.IsSystem, true);
      return server.GetID();
    }
  }
  // The failure is recorded before "" is returned, so two failed lookups that compare equal as ""
  // still fail the test.
  ADD_FAILURE() << "the tenant holds no Management API";
  return "";
}

TEST(ManagementApiAcceptance, GrantToItAppliesConvergesAndDestroyLeavesTheApi) {
  Harness h;
  const std::string system_id = SystemApiId(h);
  // The grant takes its client_id from the client by reference, so one apply has to create the
  // client first and hand its new id on to the grant.
  const Json deploy = {
      {"ossel_client",
       {{"deploy", {{"name", "deploy pipeline"}, {"app_type", "non_interactive"}}}}},
      {"ossel_client_grant",
       {{"deploy",
         {{"client_id", "${ossel_client.deploy.client_id}"},
          {"audience", ManagementApi(h)},
          {"scope", {"read:clients", "create:clients", "update:resource_servers"}}}}}}};
  h.WriteConfig(deploy);
  const CommandResult apply = h.CairnLite({"apply"});
  ASSERT_EQ(apply.exit_code, 0) << apply.out << apply.err;
  EXPECT_EQ(h.Resource("ossel_client_grant.deploy")["attributes"]["audience"], ManagementApi(h));
  // With --detailed-exitcode a plan that holds changes exits with 2, so 0 proves convergence
  // without reading the output.
  const CommandResult plan = h.CairnLite({"plan", "--detailed-exitcode"});
  EXPECT_EQ(plan.exit_code, 0) << "the plan after apply is empty:\n" << plan.out << plan.err;

  // Narrowing the grant is an update of the grant alone.
  Json narrowed = deploy;
  narrowed["ossel_client_grant"]["deploy"]["scope"] = {"read:clients"};
  h.WriteConfig(narrowed);
  // Drops the two creates of the first apply; otherwise the count of one write below would include
  // them.
  h.tenant().ClearJournal();
  ASSERT_EQ(h.CairnLite({"apply"}).exit_code, 0);
  const auto writes = h.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "PATCH");
  // This compares the journaled body itself, so the closing line feed is written out here, unlike
  // in an ExpectedRequest.
  EXPECT_EQ(writes[0].body, "{\"scope\":[\"read:clients\"]}\n");
  EXPECT_EQ(h.CairnLite({"plan", "--detailed-exitcode"}).exit_code, 0);

  const CommandResult destroy = h.CairnLite({"destroy"});
  EXPECT_EQ(destroy.exit_code, 0) << destroy.err;
  // Looks the API up afresh: the same id means it was neither deleted nor made again.
  EXPECT_EQ(SystemApiId(h), system_id) << "the tenant keeps its Management API";
}

TEST(ManagementApiAcceptance, ImportByHandRecordsIt) {
  Harness h;
  const std::string id = SystemApiId(h);
  h.WriteConfig(
      Resources({{"ossel_resource_server.management", {{"identifier", ManagementApi(h)}}}}));
  const CommandResult imported = h.CairnLite({"import", "ossel_resource_server.management", id});
  ASSERT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  const Json recorded = h.Resource("ossel_resource_server.management");
  EXPECT_EQ(recorded["id"], id);
  EXPECT_EQ(recorded["attributes"]["identifier"], ManagementApi(h));
  // The configuration gives only the identifier, so this name can only have come from the tenant.
  EXPECT_EQ(recorded["attributes"]["name"], "Ossel Management API");
}

}  // namespace
}  // namespace acceptance
