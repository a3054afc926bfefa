// ossel_role_permissions: the whole permission list of one role, owned apart
// from the role (the role's own `permissions` left out). Its id is the role's.
#pragma once

#include "framework/resource.h"

namespace ossel {

framework::Resource newRolePermissions();

}  // namespace ossel
