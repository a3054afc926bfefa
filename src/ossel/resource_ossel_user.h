// ossel_user: one user of the tenant, its profile, its metadata documents and
// the roles assigned to it.
#pragma once

#include <any>
#include <nlohmann/json.hpp>
#include <string>

#include "common/status.h"
#include "framework/resource.h"
#include "management/user.h"

namespace ossel {

framework::Resource newUser();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListUsers(const std::any& meta);
common::StatusOr<management::User> buildUser(const framework::ResourceData& d);
common::Status assignUserRoles(framework::ResourceData& d, const std::any& meta);

// The configured user_id is recorded lower-cased.
nlohmann::json LowerCaseUserId(const nlohmann::json& value);
// No change from a recorded "ossel|" + N to a configured N: the tenant
// prefixes the ids it is given.
bool SuppressUserIdPrefix(const std::string& path, const nlohmann::json& prior,
                          const nlohmann::json& planned);

}  // namespace ossel
