// What a role's lookups need: the permissions a set of roles grants, and
// GET /roles/{id}/users.
#include <algorithm>

#include "roles_family.h"

namespace ossel_emulator {

// Merges by API identifier and permission name, in the order first met: when two roles grant the
// same permission, the result has one entry whose `sources` names both. Ids with no stored role
// are skipped.
std::vector<nlohmann::json> RolesFamily::PermissionsOfRoles(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> granted;
  for (const auto& id : ids) {
    const nlohmann::json* role = Find(id);
    if (!role) continue;
    const nlohmann::json source = {
        {"source_id", id}, {"source_name", role->value("name", "")}, {"source_type", "ROLE"}};
    // Taken by value, so adding `sources` and moving the entry out leave the stored form as it
    // was.
    for (nlohmann::json permission : permissions_.Of(id)) {
      auto same = std::find_if(granted.begin(), granted.end(), [&](const nlohmann::json& held) {
        return held["resource_server_identifier"] == permission["resource_server_identifier"] &&
               held["permission_name"] == permission["permission_name"];
      });
      if (same != granted.end()) {
        (*same)["sources"].push_back(source);
        continue;
      }
      permission["sources"] = nlohmann::json::array({source});
      granted.push_back(std::move(permission));
    }
  }
  return granted;
}

ApiResponse RolesFamily::Users(const std::string& id, const ApiRequest& request) {
  {
    // The lock ends with this block, so holders_ is asked with mutex_ free.
    std::lock_guard lock(mutex_);
    if (!Find(id)) return NotFound();
  }
  // Until LinkHolders is called, an existing role answers with an empty list of users.
  if (!holders_) return MembersPage(request, {}, "users");
  return MembersPage(request, holders_->UsersWithRole(id), "users");
}

}  // namespace ossel_emulator
