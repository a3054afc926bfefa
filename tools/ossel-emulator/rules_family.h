// GET/POST /rules, GET/PATCH/DELETE /rules/{id}.
#pragma once

#include <cstdint>
#include <string>

#include "crud_family.h"

namespace ossel_emulator {

class RulesFamily : public CrudFamily {
 public:
  RulesFamily();

 private:
  std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating) override;
  std::optional<ApiResponse> PrepareNew(nlohmann::json& rule) override;
  // A rule sent without an order runs after every stored one.
  std::optional<ApiResponse> AdmitNew(nlohmann::json& rule) override;
  std::optional<ApiResponse> ApplyPatch(const std::string& id, nlohmann::json& rule,
                                        nlohmann::json& body) override;

  // Callers hold mutex_.
  std::int64_t NextOrder() const;
};

}  // namespace ossel_emulator
