// ossel_role: one role of the tenant and the API permissions granted to it.
#pragma once

#include <any>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct Role;
struct Permission;
}  // namespace management

namespace ossel {

framework::Resource newRole();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListRoles(const std::any& meta);
// A read of each state of a batch, from the listing where that is cheaper
// (see ossel/type_table.h).
std::vector<common::Status> ReadListedRoles(std::vector<framework::ResourceData>& batch,
                                            const std::any& meta);
// The ids of the objects the configuration describes (see ossel/type_table.h).
common::StatusOr<std::vector<std::string>> FindRoles(const framework::ResourceData& d,
                                                     const std::any& meta);
management::Role buildRole(const framework::ResourceData& d);
common::Status assignRolePermissions(framework::ResourceData& d, const std::any& meta);

// A role's permissions, shared with ossel_role_permissions: the set of
// blocks, the blocks as the tenant lists them (every page), and the
// records a set of blocks sends.
framework::Attribute RolePermissionsAttribute();
common::StatusOr<nlohmann::json> ReadRolePermissionBlocks(const std::string& role_id,
                                                          const std::any& meta);
std::vector<management::Permission> PermissionsOf(const std::vector<nlohmann::json>& elements);

}  // namespace ossel
