// GET/POST /roles, GET/PATCH/DELETE /roles/{id}, and the role's permissions at
// GET/POST/DELETE /roles/{id}/permissions, and its holders at GET /roles/{id}/users.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "crud_family.h"
#include "directories.h"
#include "membership_list.h"

namespace ossel_emulator {

class RolesFamily : public CrudFamily, public RoleDirectory {
 public:
  // Permissions must name a scope of an API in `apis`, which must outlive this family.
  explicit RolesFamily(ScopeCatalog* apis);

  std::vector<nlohmann::json> RolesWithIds(const std::vector<std::string>& ids) override;
  std::vector<nlohmann::json> PermissionsOfRoles(const std::vector<std::string>& ids) override;
  // Who answers /roles/{id}/users; it must outlive this family.
  void LinkHolders(RoleHolders* holders) { holders_ = holders; }

 private:
  std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating) override;
  void OnDeleted(const std::string& id, const nlohmann::json& role) override;
  void OnReset() override;
  // /roles/{id}/permissions; in role_permissions.cpp.
  ApiResponse Permissions(const std::string& id, const ApiRequest& request);
  // /roles/{id}/users; in role_lookups.cpp.
  ApiResponse Users(const std::string& id, const ApiRequest& request);

  ScopeCatalog* const apis_;
  RoleHolders* holders_ = nullptr;
  MembershipList permissions_;  // by role id: {resource_server_identifier, permission_name, ...}
};

}  // namespace ossel_emulator
