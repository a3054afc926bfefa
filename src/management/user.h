// Users: their profile, their two metadata documents, their roles and their
// directly granted permissions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/crud_manager.h"
#include "management/list_options.h"
#include "management/role.h"
#include "management/wire.h"

namespace management {

class Management;

#define OSSEL_USER_IDENTITY_FIELDS(X)                                 \
  X(std::optional<std::string>, Connection, "connection", kOmitEmpty) \
  X(std::optional<std::string>, UserID, "user_id", kOmitEmpty)        \
  X(std::optional<std::string>, Provider, "provider", kOmitEmpty)     \
  X(std::optional<bool>, IsSocial, "isSocial", kOmitEmpty)

// One linked identity of a user.
struct UserIdentity {
  OSSEL_RECORD_BODY(UserIdentity, OSSEL_USER_IDENTITY_FIELDS)
};

// Date-times travel as RFC 3339 text. The metadata keeps its integers exact.
#define OSSEL_USER_FIELDS(X)                                             \
  X(std::optional<std::string>, ID, "user_id", kOmitEmpty)               \
  X(std::optional<std::string>, Connection, "connection", kOmitEmpty)    \
  X(std::optional<std::string>, Email, "email", kOmitEmpty)              \
  X(std::optional<std::string>, Name, "name", kOmitEmpty)                \
  X(std::optional<std::string>, GivenName, "given_name", kOmitEmpty)     \
  X(std::optional<std::string>, FamilyName, "family_name", kOmitEmpty)   \
  X(std::optional<std::string>, Username, "username", kOmitEmpty)        \
  X(std::optional<std::string>, Nickname, "nickname", kOmitEmpty)        \
  X(std::optional<std::string>, Password, "password", kOmitEmpty)        \
  X(std::optional<std::string>, PhoneNumber, "phone_number", kOmitEmpty) \
  X(std::optional<std::string>, CreatedAt, "created_at", kOmitEmpty)     \
  X(std::optional<std::string>, UpdatedAt, "updated_at", kOmitEmpty)     \
  X(std::optional<std::string>, LastLogin, "last_login", kOmitEmpty)     \
  X(wire::ExactAnyMap, UserMetadata, "user_metadata", kOmitEmpty)        \
  X(wire::List<UserIdentity>, Identities, "identities", kOmitEmpty)      \
  X(std::optional<bool>, EmailVerified, "email_verified", kOmitEmpty)    \
  X(std::optional<bool>, VerifyEmail, "verify_email", kOmitEmpty)        \
  X(std::optional<bool>, PhoneVerified, "phone_verified", kOmitEmpty)    \
  X(wire::ExactAnyMap, AppMetadata, "app_metadata", kOmitEmpty)          \
  X(std::optional<std::string>, Picture, "picture", kOmitEmpty)          \
  X(std::optional<bool>, Blocked, "blocked", kOmitEmpty)

struct User {
  OSSEL_RECORD_BODY(User, OSSEL_USER_FIELDS)
};

#define OSSEL_USER_LIST_FIELDS(X) \
  OSSEL_LIST_FIELDS(X)            \
  X(wire::List<User>, Users, "users", kOmitEmpty)

struct UserList {
  OSSEL_PAGE_RECORD_BODY(UserList, OSSEL_USER_LIST_FIELDS)
};

// {"roles": [ids]}: an absent id goes out as null.
#define OSSEL_USER_ROLES_BODY_FIELDS(X) \
  X(wire::List<std::optional<std::string>>, Roles, "roles", kAlways)

struct UserRolesBody {
  OSSEL_RECORD_BODY(UserRolesBody, OSSEL_USER_ROLES_BODY_FIELDS)
};

class UserManager : public CrudManager<User, UserList> {
 public:
  explicit UserManager(const Management& management) : CrudManager(management, "users") {}

  // The holder of a user read is a fresh empty user, sent as "{}".
  common::StatusOr<User> Read(const std::string& id) const;
  // List under another name.
  common::StatusOr<UserList> Search(std::vector<ListOption> options = {}) const;
  // Bare array; "email" is added after the caller's options.
  common::StatusOr<std::vector<User>> ListByEmail(const std::string& email,
                                                  std::vector<ListOption> options = {}) const;

  // One page (bare array) of the user's roles; only the caller's options go out.
  common::StatusOr<std::vector<Role>> GetRoles(const std::string& id,
                                               std::vector<ListOption> options = {}) const;
  // One request with the whole list, empty included.
  common::Status AssignRoles(const std::string& id, const std::vector<Role>& roles) const;
  common::Status RemoveRoles(const std::string& id, const std::vector<Role>& roles) const;

  common::StatusOr<std::vector<Permission>> Permissions(const std::string& id,
                                                        std::vector<ListOption> options = {}) const;
  common::Status AssignPermissions(const std::string& id,
                                   const std::vector<Permission>& permissions) const;
  common::Status RemovePermissions(const std::string& id,
                                   const std::vector<Permission>& permissions) const;
};

}  // namespace management
