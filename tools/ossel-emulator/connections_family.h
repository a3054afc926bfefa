// GET/POST /connections, GET/PATCH/DELETE /connections/{id}.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crud_family.h"
#include "directories.h"

namespace ossel_emulator {

// The ids of the connections a new tenant has, and has again after a reset.
inline constexpr char kBuiltInDatabaseId[] = "con_0000000000000001";
inline constexpr char kBuiltInGoogleId[] = "con_0000000000000002";

// Also the directory users are created against.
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
  void OnReset() override;
  // Callers hold mutex_.
  void AddBuiltIns();

  ConnectionMembers* members_ = nullptr;
};

}  // namespace ossel_emulator
