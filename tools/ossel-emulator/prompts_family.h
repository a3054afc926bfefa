// GET/PATCH /prompts: which login experience the tenant shows.
#pragma once

#include <mutex>

#include <nlohmann/json.hpp>

#include "family.h"

namespace ossel_emulator {

class PromptsFamily : public Family {
 public:
  PromptsFamily() { Reset(); }

  std::string_view root() const override { return "prompts"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  ApiResponse Update(const ApiRequest& request);

  std::mutex mutex_;
  nlohmann::json prompts_;
};

}  // namespace ossel_emulator
