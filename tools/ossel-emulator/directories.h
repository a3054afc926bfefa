// What the user and role families need of other families: connections, roles
// and the scopes of APIs. Each lookup takes only the owner's own lock and
// returns a copy, so callers never hold two families' locks at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ossel_emulator {

class ConnectionDirectory {
 public:
  virtual ~ConnectionDirectory() = default;
  // The strategy of the connection named `name` ("ossel" for a database), or nullopt.
  virtual std::optional<std::string> StrategyOf(const std::string& name) const = 0;
};

inline constexpr char kDatabaseStrategy[] = "ossel";

// What lives in a connection and goes with it.
class ConnectionMembers {
 public:
  virtual ~ConnectionMembers() = default;
  // Forgets every user of the connection named `name`; takes only its own lock.
  virtual void ForgetConnection(const std::string& name) = 0;
};

class RoleDirectory {
 public:
  virtual ~RoleDirectory() = default;
  // The stored roles among `ids`, in the order of `ids`; unknown ids are skipped.
  virtual std::vector<nlohmann::json> RolesWithIds(const std::vector<std::string>& ids) = 0;
  // The permissions the stored roles among `ids` grant, each once, with the
  // roles it comes from in "sources".
  virtual std::vector<nlohmann::json> PermissionsOfRoles(const std::vector<std::string>& ids) = 0;
};

// Who holds a role: the users family, asked by the roles family.
class RoleHolders {
 public:
  virtual ~RoleHolders() = default;
  // {user_id, email, name, picture} of each user holding the role, in creation order.
  virtual std::vector<nlohmann::json> UsersWithRole(const std::string& role_id) = 0;
};

class ScopeCatalog {
 public:
  virtual ~ScopeCatalog() = default;
  enum class Found { kScope, kNoServer, kNoScope };
  // Looks up the scope `value` of the API whose identifier is `identifier`; on
  // kScope `permission` gets the API's name and the scope's description.
  virtual Found FindScope(const std::string& identifier, const std::string& value,
                          nlohmann::json* permission) = 0;
};

}  // namespace ossel_emulator
