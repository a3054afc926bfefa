// GET/POST/PATCH/DELETE /emails/provider: at most one provider, whose secret
// credentials are never read back.
#pragma once

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "family.h"

namespace ossel_emulator {

class EmailProviderFamily : public Family {
 public:
  std::string_view root() const override { return "emails"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  ApiResponse Read(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Update(const ApiRequest& request);
  ApiResponse Delete();

  std::mutex mutex_;
  std::optional<nlohmann::json> provider_;
};

}  // namespace ossel_emulator
