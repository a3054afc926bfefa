// GET /stats/active-users and GET /stats/daily: a fixed set of figures.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "family.h"

namespace ossel_emulator {

class StatsFamily : public Family {
 public:
  StatsFamily();

  std::string_view root() const override { return "stats"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override {}

  static constexpr int kActiveUsers = 42;

 private:
  ApiResponse Daily(const ApiRequest& request) const;

  const std::vector<nlohmann::json> days_;
};

}  // namespace ossel_emulator
