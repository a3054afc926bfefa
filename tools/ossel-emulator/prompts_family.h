// GET/PATCH /prompts: which login experience the tenant shows; GET/PUT
// /prompts/{prompt}/custom-text/{language}: the texts of one prompt in one
// language.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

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
  ApiResponse CustomText(const ApiRequest& request);

  std::mutex mutex_;
  nlohmann::json prompts_;
  // By prompt and language; one put empty is none.
  std::map<std::pair<std::string, std::string>, nlohmann::json> custom_texts_;
};

}  // namespace ossel_emulator
