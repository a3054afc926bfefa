// ossel_role: one role of the tenant and the API permissions granted to it.
#pragma once

#include <any>

#include "common/status.h"
#include "framework/resource.h"
#include "management/role.h"

namespace ossel {

framework::Resource newRole();
management::Role buildRole(const framework::ResourceData& d);
common::Status assignRolePermissions(framework::ResourceData& d, const std::any& meta);

}  // namespace ossel
