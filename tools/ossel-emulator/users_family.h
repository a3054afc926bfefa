// GET/POST /users, GET/PATCH/DELETE /users/{id}, the user's roles at
// GET/POST/DELETE /users/{id}/roles and what they grant at GET
// /users/{id}/permissions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "crud_family.h"
#include "directories.h"
#include "membership_list.h"

namespace ossel_emulator {

class UsersFamily : public CrudFamily, public RoleHolders, public ConnectionMembers {
 public:
  // Users live in a database connection of `connections`; their roles are roles of
  // `roles`. Both must outlive this family.
  UsersFamily(const ConnectionDirectory* connections, RoleDirectory* roles);

  // In user_lookups.cpp.
  std::vector<nlohmann::json> UsersWithRole(const std::string& role_id) override;
  // The users whose email is `email` in any letter case, in creation order.
  std::vector<nlohmann::json> UsersWithEmail(const std::string& email);

  void ForgetConnection(const std::string& name) override;

 private:
  std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating) override;
  std::optional<ApiResponse> PrepareNew(nlohmann::json& user) override;
  std::optional<ApiResponse> AdmitNew(nlohmann::json& user) override;
  std::optional<ApiResponse> ApplyPatch(const std::string& id, nlohmann::json& user,
                                        nlohmann::json& body) override;
  void OnDeleted(const std::string& id, const nlohmann::json& user) override;
  void OnReset() override;
  // /users/{id}/roles; in user_roles.cpp.
  ApiResponse Roles(const std::string& id, const ApiRequest& request);
  // /users/{id}/permissions; in user_lookups.cpp.
  ApiResponse Permissions(const std::string& id, const ApiRequest& request);

  // Callers hold mutex_.
  // The 409 when another user of `connection` already has this `member` value.
  std::optional<ApiResponse> Taken(const std::string& connection, const char* member,
                                   const nlohmann::json& value, const std::string& except_id);

  const ConnectionDirectory* const connections_;
  RoleDirectory* const roles_;
  MembershipList user_roles_;  // by user id: role ids
};

}  // namespace ossel_emulator
