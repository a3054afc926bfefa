// GET /grants: the consents users gave applications; a small fixed set, since
// grants arise from logins the emulator does not perform.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "family.h"

namespace ossel_emulator {

class GrantsFamily : public Family {
 public:
  GrantsFamily();

  std::string_view root() const override { return "grants"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override {}

 private:
  const std::vector<nlohmann::json> grants_;
};

}  // namespace ossel_emulator
