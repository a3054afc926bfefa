// GET /rules-configs (keys only), PUT/DELETE /rules-configs/{key}.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "family.h"
#include "object_routes.h"

namespace ossel_emulator {

class RulesConfigsFamily : public Family {
 public:
  RulesConfigsFamily();

  std::string_view root() const override { return "rules-configs"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  // These three lock mutex_ themselves, so a caller must not already hold it.
  ApiResponse List();
  ApiResponse Put(const std::string& key, const ApiRequest& request);
  ApiResponse Delete(const std::string& key);

  // The callbacks in here hold `this`.
  const ObjectRoutes routes_;
  std::mutex mutex_;
  // Guarded by mutex_. The map is ordered, so List names the keys in sorted order.
  std::map<std::string, std::string> values_;
};

}  // namespace ossel_emulator
