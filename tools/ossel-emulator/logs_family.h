// GET /logs and GET /logs/{id}: a small fixed set of log events, newest first.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "family.h"

namespace ossel_emulator {

class LogsFamily : public Family {
 public:
  LogsFamily();

  std::string_view root() const override { return "logs"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override {}

 private:
  const std::vector<nlohmann::json> logs_;
};

}  // namespace ossel_emulator
