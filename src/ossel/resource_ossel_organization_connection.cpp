/*
 * Enables, changes and disables one connection of an organization. The id holds both keys, so
 * Read, Update and Delete split it to address the service, while Create takes the keys from the
 * configuration and joins them into the id. Create and Update hand Read to their helpers, so the
 * state ends up filled from the service's answer. The listing goes through the organizations and
 * joins ids of the same form.
 */
#include "ossel/resource_ossel_organization_connection.h"

#include "management/all_pages.h"
#include "management/organization.h"
#include "ossel/client_meta.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_ossel_organization.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using management::OrganizationConnection;
using Row = Bound<OrganizationConnection>;

// The organization's id has no member because it travels in the request path; Read therefore sets
// it by hand. Both ids force a new object, which leaves the two flags as what an update can
// change.
const Binding<OrganizationConnection>& Fields() {
  static const Binding<OrganizationConnection> fields = {
      {"organization_id",
       framework::String().Required().ForceNew().References("ossel_organization", "id")},
      Row("connection_id",
          framework::String().Required().ForceNew().References("ossel_connection", "id"),
          &OrganizationConnection::ConnectionID)
          .CreateOnly(),
      {"assign_membership_on_login", framework::Bool().Optional(),
       &OrganizationConnection::AssignMembershipOnLogin},
      {"show_as_button", framework::Bool().Optional().Computed(),
       &OrganizationConnection::ShowAsButton},
  };
  return fields;
}

// Shared by the three calls that start from the id, so a malformed one is refused before a request
// is made.
common::Status BadId(const std::string& id) {
  return common::Status::Error(
      "an enabled connection is named org_id:connection_id, not \"" + id + "\"",
      common::ErrorKind::kInvalidArgument);
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  std::string org, connection;
  if (!SplitOrganizationId(d.Id(), &org, &connection)) return BadId(d.Id());
  return ReadOrGone(d, management::OrganizationManager(Api(meta)).Connection(org, connection),
                    [&](const OrganizationConnection& answer) {
                      Fields().Read(d, answer);
                      // The binding cannot fill this attribute, and after an import the id is its
                      // sole source.
                      d.Set("organization_id", org);
                      // The answer may leave the id out; the path named it.
                      if (answer.GetConnectionID().empty()) d.Set("connection_id", connection);
                    });
}

common::Status Create(framework::ResourceData& d, const std::any& meta) {
  OrganizationConnection connection = Fields().Build(d);
  const std::string org = d.Get("organization_id").get<std::string>();
  // Copied out before the request, so the resource's id rests on the configured connection,
  // whatever the call leaves in the object it is given.
  const std::string id = connection.GetConnectionID();
  return CreateThenRead(
      d, meta,
      [&] { return management::OrganizationManager(Api(meta)).EnableConnection(org, connection); },
      [&] { return org + ":" + id; }, Read);
}

common::Status Update(framework::ResourceData& d, const std::any& meta) {
  std::string org, id;
  if (!SplitOrganizationId(d.Id(), &org, &id)) return BadId(d.Id());
  OrganizationConnection connection = Fields().Build(d);
  // Build fills in connection_id too, but that row is create-only and the path already names the
  // connection. The call must follow Build, as it takes the field out of the built object.
  Fields().LeaveOutOfUpdate(connection);
  return UpdatedThenRead(
      d, meta, management::OrganizationManager(Api(meta)).UpdateConnection(org, id, connection),
      Read);
}

common::Status Delete(framework::ResourceData& d, const std::any& meta) {
  std::string org, id;
  if (!SplitOrganizationId(d.Id(), &org, &id)) return BadId(d.Id());
  return DeleteOrGone(management::OrganizationManager(Api(meta)).DisableConnection(org, id));
}

}  // namespace

framework::Resource newOrganizationConnection() {
  return ResourceOf(Fields().Schema(), Create, Read, Update, Delete);
}

ListedIds ListOrganizationConnections(const std::any& meta) {
  auto orgs = ListOrganizations(meta);
  if (!orgs.ok()) return orgs.status();
  const management::OrganizationManager manager(Api(meta));
  std::vector<std::string> ids;
  // Takes a paged listing for each organization, one after another. Organization o1 with
  // connections c1 and c2, then o2 with c1, gives o1:c1, o1:c2 and o2:c1. The first failure ends
  // the walk and discards the ids gathered so far, so a caller never gets a partial list as if it
  // were whole.
  for (const std::string& org : *orgs) {
    auto connections = management::AllPages<OrganizationConnection>(
        "organization's connections",
        [&](std::vector<management::ListOption> page) { return manager.Connections(org, page); });
    if (!connections.ok()) return connections.status();
    for (const auto& connection : *connections) {
      ids.push_back(org + ":" + connection.GetConnectionID());
    }
  }
  return ids;
}

}  // namespace ossel
