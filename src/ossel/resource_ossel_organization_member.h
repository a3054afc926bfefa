// ossel_organization_member: one user's membership of an organization and
// the roles the user holds in it, named "org_id:user_id".
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace ossel {

framework::Resource newOrganizationMember();
// Every member of every organization (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListOrganizationMembers(const std::any& meta);

}  // namespace ossel
