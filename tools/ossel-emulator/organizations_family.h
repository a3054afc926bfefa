// GET/POST /organizations, GET/PATCH/DELETE /organizations/{id}, GET
// /organizations/name/{name}; an organization's enabled connections at
// /organizations/{id}/enabled_connections[/{connection_id}], its members at
// /organizations/{id}/members (checkpoint paging) and their roles at
// /organizations/{id}/members/{user_id}/roles.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "crud_family.h"
#include "directories.h"

namespace ossel_emulator {

// The default and the largest `take` of a checkpoint page of members.
inline constexpr int kDefaultTake = 50;
inline constexpr int kMaxTake = 100;

class OrganizationsFamily : public CrudFamily {
 public:
  // Members are users of `users`, enabled connections are stored connections of
  // `connections`, member roles are roles of `roles`; a user or connection deleted
  // there leaves every organization. All must outlive this family.
  OrganizationsFamily(CrudFamily* users, CrudFamily* connections, RoleDirectory* roles);

  ApiResponse Handle(const ApiRequest& request) override;

 private:
  std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating) override;
  std::optional<ApiResponse> ApplyPatch(const std::string& id, nlohmann::json& stored,
                                        nlohmann::json& body) override;
  void OnDeleted(const std::string& id, const nlohmann::json& removed) override;
  void OnReset() override;

  ApiResponse ByName(const std::string& name);
  ApiResponse EnabledConnections(const std::string& id, const ApiRequest& request);
  ApiResponse EnabledConnection(const std::string& id, const std::string& connection_id,
                                const ApiRequest& request);
  ApiResponse Members(const std::string& id, const ApiRequest& request);
  ApiResponse MemberRoles(const std::string& id, const std::string& user_id,
                          const ApiRequest& request);
  ApiResponse ListMembers(const std::string& id, const ApiRequest& request);

  // Takes the lock.
  void ForgetUser(const std::string& user_id);
  void ForgetConnection(const std::string& connection_id);

  CrudFamily* const users_;
  CrudFamily* const connections_;
  RoleDirectory* const roles_;
  // Callers hold mutex_. By organization id, in the order they were added.
  std::map<std::string, std::vector<nlohmann::json>> enabled_;
  std::map<std::string, std::vector<std::string>> members_;
  // By (organization id, user id): role ids.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> member_roles_;
};

}  // namespace ossel_emulator
