// GET/PATCH /branding: the tenant's one branding object, changed member by member.
#pragma once

#include <mutex>

#include <nlohmann/json.hpp>

#include "family.h"

namespace ossel_emulator {

class BrandingFamily : public Family {
 public:
  std::string_view root() const override { return "branding"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  ApiResponse Update(const ApiRequest& request);

  std::mutex mutex_;
  nlohmann::json branding_ = nlohmann::json::object();
};

}  // namespace ossel_emulator
