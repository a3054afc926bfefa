// data.ossel_organization: one organization by its id or by its name (the
// service finds a name itself), with its enabled connections and members.
#include "management/all_pages.h"
#include "management/organization.h"
#include "ossel/client_meta.h"
#include "ossel/data_source_lookup.h"
#include "ossel/data_sources.h"
#include "ossel/resource_ossel_organization.h"

namespace ossel {
namespace {

common::Status ReadWithConnectionsAndMembers(framework::Callback read, framework::ResourceData& d,
                                             const std::any& meta) {
  if (auto status = read(d, meta); !status.ok() || d.Id().empty()) return status;
  const std::string id = d.Id();
  const management::OrganizationManager manager(Api(meta));
  auto connections = management::AllPages<management::OrganizationConnection>(
      "organization's connections",
      [&](std::vector<management::ListOption> page) { return manager.Connections(id, page); });
  if (!connections.ok()) return connections.status();
  nlohmann::json blocks = nlohmann::json::array();
  for (const auto& c : *connections) {
    blocks.push_back({{"connection_id", c.GetConnectionID()},
                      {"assign_membership_on_login", c.GetAssignMembershipOnLogin()},
                      {"show_as_button", c.GetShowAsButton()}});
  }
  d.Set("connections", std::move(blocks));
  auto members = management::AllMembers(manager, id);
  if (!members.ok()) return members.status();
  nlohmann::json users = nlohmann::json::array();
  for (const auto& m : *members) users.push_back(m.GetUserID());
  d.Set("members", std::move(users));
  return {};
}

}  // namespace

framework::DataSource OrganizationDataSource() {
  framework::Resource organization = newOrganization();
  organization.schema.emplace(
      "connections",
      framework::ListOfBlock({
                                 {"connection_id", framework::String().Computed()},
                                 {"assign_membership_on_login", framework::Bool().Computed()},
                                 {"show_as_button", framework::Bool().Computed()},
                             })
          .Computed());
  organization.schema.emplace("members", framework::SetOf(framework::Type::kString).Computed());
  organization.read = [read = organization.read](framework::ResourceData& d, const std::any& meta) {
    return ReadWithConnectionsAndMembers(read, d, meta);
  };
  return LookedUp("ossel_organization", std::move(organization), "organization_id",
                  {{"organization_id"}, {"name", FindOrganizations}},
                  {{"organization_id", framework::String().Optional().Computed()},
                   {"name", framework::String().Optional().Computed()}});
}

}  // namespace ossel
