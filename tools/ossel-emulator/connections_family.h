// GET/POST /connections, GET/PATCH/DELETE /connections/{id}.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crud_family.h"
#include "directories.h"

namespace ossel_emulator {

// Also the directory users are created against: its own connections first,
// then the ones every tenant starts with.
class ConnectionsFamily : public CrudFamily, public ConnectionDirectory {
 public:
  ConnectionsFamily();
  // The users of a connection go with it; `members` must outlive this family.
  void Link(ConnectionMembers* members) { members_ = members; }

  // The stored connection of that name, as the service answers it; for
  // families that refer to connections by name (users).
  std::optional<nlohmann::json> FindByName(const std::string& name);
  std::optional<std::string> StrategyOf(const std::string& name) const override;

 private:
  ApiResponse List(const ApiRequest& request);
  std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating) override;
  std::optional<ApiResponse> PrepareNew(nlohmann::json& connection) override;
  void OnDeleted(const std::string& id, const nlohmann::json& removed) override;

  ConnectionMembers* members_ = nullptr;
};

}  // namespace ossel_emulator
