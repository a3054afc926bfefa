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
  std::optional<ApiResponse> PrepareNew(nlohmann::json& rule) override;
  std::optional<ApiResponse> AdmitNew(nlohmann::json& rule) override;
  std::optional<ApiResponse> CheckPatch(nlohmann::json& body) override;
  std::optional<ApiResponse> ApplyPatch(const std::string& id, nlohmann::json& rule,
                                        nlohmann::json& body) override;

  // Callers hold mutex_.
  bool NameTaken(const std::string& name, const std::string& except_id) const;
  std::int64_t NextOrder() const;
};

}  // namespace ossel_emulator
