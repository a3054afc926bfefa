// GET/PATCH /attack-protection/{brute-force-protection|breached-password-detection|
// suspicious-ip-throttling}: the tenant's three attack protection settings.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "family.h"

namespace ossel_emulator {

// Keeps one JSON object per setting name behind a mutex, filled with defaults on construction so
// that requests can be served before any outside Reset. Handle answers reads itself and passes
// changes to Update, which locks again.
class AttackProtectionFamily : public Family {
 public:
  AttackProtectionFamily() { Reset(); }

  std::string_view root() const override { return "attack-protection"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  ApiResponse Update(const std::string& name, const ApiRequest& request);

  std::mutex mutex_;
  std::map<std::string, nlohmann::json> settings_;
};

}  // namespace ossel_emulator
