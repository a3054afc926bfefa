// ossel_role: one role of the tenant and the API permissions granted to it.
#pragma once

#include <any>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct Role;
}  // namespace management

namespace ossel {

framework::Resource newRole();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListRoles(const std::any& meta);
// The ids of the objects the configuration describes (see ossel/type_table.h).
common::StatusOr<std::vector<std::string>> FindRoles(const framework::ResourceData& d,
                                                     const std::any& meta);
management::Role buildRole(const framework::ResourceData& d);
common::Status assignRolePermissions(framework::ResourceData& d, const std::any& meta);

}  // namespace ossel
