// GET/POST /roles, GET/PATCH/DELETE /roles/{id}, and the role's permissions at
// GET/POST/DELETE /roles/{id}/permissions.
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "directories.h"
#include "family.h"
#include "membership_list.h"
#include "object_routes.h"
#include "record_list.h"

namespace ossel_emulator {

class RolesFamily : public Family, public RoleDirectory {
 public:
  // Permissions must name a scope of an API in `apis`, which must outlive this family.
  explicit RolesFamily(ScopeCatalog* apis);

  std::string_view root() const override { return "roles"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

  std::vector<nlohmann::json> RolesWithIds(const std::vector<std::string>& ids) override;

 private:
  ApiResponse List(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Read(const std::string& id);
  ApiResponse Update(const std::string& id, const ApiRequest& request);
  ApiResponse Delete(const std::string& id);
  // /roles/{id}/permissions; in role_permissions.cpp.
  ApiResponse Permissions(const std::string& id, const ApiRequest& request);

  // Callers hold mutex_.
  nlohmann::json* Find(const std::string& id);
  bool NameTaken(const std::string& name, const std::string& except_id) const;

  ScopeCatalog* const apis_;
  const ObjectRoutes routes_;
  std::mutex mutex_;
  RecordList<nlohmann::json> roles_;
  MembershipList permissions_;  // by role id: {resource_server_identifier, permission_name, ...}
};

}  // namespace ossel_emulator
