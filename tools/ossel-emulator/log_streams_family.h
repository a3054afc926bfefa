// GET/POST /log-streams, GET/PATCH/DELETE /log-streams/{id}: where the
// tenant sends its logs. Sink secrets are kept and never answered.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "crud_family.h"

namespace ossel_emulator {

class LogStreamsFamily : public CrudFamily {
 public:
  LogStreamsFamily();

 private:
  ApiResponse List(const ApiRequest& request);
  std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating) override;
  std::optional<ApiResponse> AdmitNew(nlohmann::json& stream) override;
  std::optional<ApiResponse> ApplyPatch(const std::string& id, nlohmann::json& stored,
                                        nlohmann::json& body) override;
};

}  // namespace ossel_emulator
