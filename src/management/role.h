// Roles: named sets of API permissions that users hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/crud_manager.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

class Management;

#define OSSEL_ROLE_FIELDS(X)                              \
  X(std::optional<std::string>, ID, "id", kOmitEmpty)     \
  X(std::optional<std::string>, Name, "name", kOmitEmpty) \
  X(std::optional<std::string>, Description, "description", kOmitEmpty)

struct Role {
  OSSEL_RECORD_BODY(Role, OSSEL_ROLE_FIELDS)
};

#define OSSEL_ROLE_LIST_FIELDS(X) \
  OSSEL_LIST_FIELDS(X)            \
  X(wire::List<Role>, Roles, "roles", kOmitEmpty)

struct RoleList {
  OSSEL_PAGE_RECORD_BODY(RoleList, OSSEL_ROLE_LIST_FIELDS)
};

// One named permission of one API.
#define OSSEL_PERMISSION_FIELDS(X)                                                      \
  X(std::optional<std::string>, ResourceServerIdentifier, "resource_server_identifier", \
    kOmitEmpty)                                                                         \
  X(std::optional<std::string>, ResourceServerName, "resource_server_name", kOmitEmpty) \
  X(std::optional<std::string>, Name, "permission_name", kOmitEmpty)                    \
  X(std::optional<std::string>, Description, "description", kOmitEmpty)

struct Permission {
  OSSEL_RECORD_BODY(Permission, OSSEL_PERMISSION_FIELDS)
};

// {"permissions": [...]}, the body of every permission assignment and removal.
#define OSSEL_PERMISSIONS_BODY_FIELDS(X) \
  X(wire::List<Permission>, Permissions, "permissions", kAlways)

struct PermissionsBody {
  OSSEL_RECORD_BODY(PermissionsBody, OSSEL_PERMISSIONS_BODY_FIELDS)
};

// {"users": [ids]}.
#define OSSEL_ROLE_USERS_BODY_FIELDS(X) \
  X(wire::List<std::optional<std::string>>, Users, "users", kAlways)

struct RoleUsersBody {
  OSSEL_RECORD_BODY(RoleUsersBody, OSSEL_ROLE_USERS_BODY_FIELDS)
};

struct User;

class RoleManager : public CrudManager<Role, RoleList> {
 public:
  explicit RoleManager(const Management& management) : CrudManager(management, "roles") {}

  common::Status AssignUsers(const std::string& id, const std::vector<User>& users) const;
  // One page (bare array) of the role's members; only the caller's options go out.
  common::StatusOr<std::vector<User>> Users(const std::string& id,
                                            std::vector<ListOption> options = {}) const;

  // One request with the whole list, empty included.
  common::Status AssociatePermissions(const std::string& id,
                                      const std::vector<Permission>& permissions) const;
  // One page (bare array) of the role's permissions; only the caller's options go out.
  common::StatusOr<std::vector<Permission>> Permissions(const std::string& id,
                                                        std::vector<ListOption> options = {}) const;
  common::Status RemovePermissions(const std::string& id,
                                   const std::vector<Permission>& permissions) const;
};

}  // namespace management
