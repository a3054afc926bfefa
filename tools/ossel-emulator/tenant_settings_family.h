// GET/PATCH /tenants/settings: the one settings object, there from the start.
#pragma once

#include <mutex>

#include <nlohmann/json.hpp>

#include "family.h"

namespace ossel_emulator {

class TenantSettingsFamily : public Family {
 public:
  TenantSettingsFamily();

  std::string_view root() const override { return "tenants"; }
  ApiResponse Handle(const ApiRequest& request) override;
  // Back to the settings a new tenant has.
  void Reset() override;

  // The settings a new tenant starts with.
  static nlohmann::json Defaults();

 private:
  ApiResponse Update(const ApiRequest& request);

  std::mutex mutex_;
  nlohmann::json settings_;
};

}  // namespace ossel_emulator
