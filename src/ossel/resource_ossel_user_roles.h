// ossel_user_roles: the whole role list of one user, owned apart from the
// user (the user's own `roles` left out). Its id is the user's.
#pragma once

#include "framework/resource.h"

namespace ossel {

framework::Resource newUserRoles();

}  // namespace ossel
