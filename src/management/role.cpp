/*
 * Adds member and permission calls to the generic role CRUD. Each builds its URL from the path
 * root, the role's id and a sub-resource, then either sends a wrapped list or reads a bare array.
 * user.h is needed here because role.h only forward-declares User.
 */
#include "management/role.h"

#include "management/crud_manager_impl.h"
#include "management/user.h"

namespace management {

template class CrudManager<Role, RoleList>;

common::Status RoleManager::AssignUsers(const std::string& id,
                                        const std::vector<User>& users) const {
  RoleUsersBody body;
  // Only the ids go out; the users' other fields stay behind.
  for (const User& user : users) body.Users.push_back(user.ID);
  return management_.request("POST", management_.uri(root_, id, "users"), &body);
}

common::StatusOr<std::vector<User>> RoleManager::Users(const std::string& id,
                                                       std::vector<ListOption> options) const {
  // The options become the query string, appended after the path is built.
  return ReadRecord<std::vector<User>>(management_,
                                       management_.uri(root_, id, "users") + q(options));
}

common::Status RoleManager::AssociatePermissions(const std::string& id,
                                                 const std::vector<Permission>& permissions) const {
  // The list is copied into a local body because request takes a pointer it can fill from the
  // answer, and the caller's vector is const.
  PermissionsBody body{.Permissions = permissions};
  return management_.request("POST", management_.uri(root_, id, "permissions"), &body);
}

common::StatusOr<std::vector<Permission>> RoleManager::Permissions(
    const std::string& id, std::vector<ListOption> options) const {
  return ReadRecord<std::vector<Permission>>(
      management_, management_.uri(root_, id, "permissions") + q(options));
}

common::Status RoleManager::RemovePermissions(const std::string& id,
                                              const std::vector<Permission>& permissions) const {
  PermissionsBody body{.Permissions = permissions};
  // This DELETE needs its body: the path names only the role, so the body says which permissions
  // to remove.
  return management_.request("DELETE", management_.uri(root_, id, "permissions"), &body);
}

}  // namespace management
