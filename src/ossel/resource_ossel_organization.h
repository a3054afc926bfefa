// ossel_organization: one business customer of the tenant, with its own
// branding and metadata. Its connections and members are types of their own
// (resource_ossel_organization_connection.h, resource_ossel_organization_member.h).
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct Organization;
}  // namespace management

namespace ossel {

framework::Resource newOrganization();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListOrganizations(const std::any& meta);
// A read of each state of a batch, from the listing where that is cheaper
// (see ossel/type_table.h).
std::vector<common::Status> ReadListedOrganizations(std::vector<framework::ResourceData>& batch,
                                                    const std::any& meta);
// The ids of the objects the configuration describes (see ossel/type_table.h): by name.
common::StatusOr<std::vector<std::string>> FindOrganizations(const framework::ResourceData& d,
                                                             const std::any& meta);
management::Organization buildOrganization(const framework::ResourceData& d);

// "org_id:second" split in two; false when either half is missing.
bool SplitOrganizationId(const std::string& id, std::string* organization, std::string* second);

}  // namespace ossel
