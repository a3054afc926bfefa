// GET/POST /connections, GET/PATCH/DELETE /connections/{id}.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "directories.h"
#include "family.h"
#include "object_routes.h"
#include "record_list.h"

namespace ossel_emulator {

// Also the directory users are created against: its own connections first,
// then the ones every tenant starts with.
class ConnectionsFamily : public Family, public ConnectionDirectory {
 public:
  ConnectionsFamily();

  std::string_view root() const override { return "connections"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

  // The stored connection of that name, as the service answers it; for
  // families that refer to connections by name (users).
  std::optional<nlohmann::json> FindByName(const std::string& name);
  std::optional<std::string> StrategyOf(const std::string& name) const override;

 private:
  ApiResponse List(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Read(const std::string& id);
  ApiResponse Update(const std::string& id, const ApiRequest& request);
  ApiResponse Delete(const std::string& id);

  const ObjectRoutes routes_;
  std::mutex mutex_;
  RecordList<nlohmann::json> connections_;
};

}  // namespace ossel_emulator
