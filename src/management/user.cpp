/*
 * Builds the path and body of each user request and turns the answer into records or a status.
 * Array reads go through ReadRecord, with the options joined to the path by q, while Read and the
 * role and permission changes call request directly. A change sends its list in one body, and the
 * verb decides whether the entries are added or removed.
 */
#include "management/user.h"

#include "management/crud_manager_impl.h"

namespace management {

// Instantiates the base class's members here, where the definitions from crud_manager_impl.h are
// included.
template class CrudManager<User, UserList>;

namespace {

// Reduces each role to its ID, keeping order and duplicates: IDs "a", unset, "a" go out as
// {"roles":["a",null,"a"]}.
UserRolesBody RolesBody(const std::vector<Role>& roles) {
  UserRolesBody body;
  for (const Role& role : roles) body.Roles.push_back(role.ID);
  return body;
}

}  // namespace

common::StatusOr<User> UserManager::Read(const std::string& id) const {
  User user;
  // The status is checked first, so a failed request returns its error and not a partly filled
  // user.
  if (auto status = management_.request("GET", management_.uri(root_, id), &user); !status.ok()) {
    return status;
  }
  return user;
}

common::StatusOr<UserList> UserManager::Search(std::vector<ListOption> options) const {
  return List(std::move(options));
}

common::StatusOr<std::vector<User>> UserManager::ListByEmail(
    const std::string& email, std::vector<ListOption> options) const {
  // options is a by-value copy, so this addition doesn't show in the caller's vector.
  options.push_back(Parameter("email", email));
  return ReadRecord<std::vector<User>>(management_, management_.uri("users-by-email") + q(options));
}

common::StatusOr<std::vector<Role>> UserManager::GetRoles(const std::string& id,
                                                          std::vector<ListOption> options) const {
  return ReadRecord<std::vector<Role>>(management_,
                                       management_.uri(root_, id, "roles") + q(options));
}

common::Status UserManager::AssignRoles(const std::string& id,
                                        const std::vector<Role>& roles) const {
  UserRolesBody body = RolesBody(roles);
  return management_.request("POST", management_.uri(root_, id, "roles"), &body);
}

common::Status UserManager::RemoveRoles(const std::string& id,
                                        const std::vector<Role>& roles) const {
  UserRolesBody body = RolesBody(roles);
  // Same path and body as AssignRoles; DELETE alone makes it a removal.
  return management_.request("DELETE", management_.uri(root_, id, "roles"), &body);
}

common::StatusOr<std::vector<Permission>> UserManager::Permissions(
    const std::string& id, std::vector<ListOption> options) const {
  return ReadRecord<std::vector<Permission>>(
      management_, management_.uri(root_, id, "permissions") + q(options));
}

common::Status UserManager::AssignPermissions(const std::string& id,
                                              const std::vector<Permission>& permissions) const {
  // Permissions are copied as whole records, unlike roles, which are sent by ID alone.
  PermissionsBody body{.Permissions = permissions};
  return management_.request("POST", management_.uri(root_, id, "permissions"), &body);
}

common::Status UserManager::RemovePermissions(const std::string& id,
                                              const std::vector<Permission>& permissions) const {
  PermissionsBody body{.Permissions = permissions};
  return management_.request("DELETE", management_.uri(root_, id, "permissions"), &body);
}

}  // namespace management
