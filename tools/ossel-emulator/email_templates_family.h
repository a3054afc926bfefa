// POST /email-templates, GET/PATCH/PUT /email-templates/{name}: the nine fixed
// templates, unknown until first created. Names match in any letter case and
// are recorded lower-cased.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "family.h"
#include "object_routes.h"

namespace ossel_emulator {

class EmailTemplatesFamily : public Family {
 public:
  EmailTemplatesFamily();

  std::string_view root() const override { return "email-templates"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Read(const std::string& name);
  ApiResponse Update(const std::string& name, const ApiRequest& request);
  ApiResponse Replace(const std::string& name, const ApiRequest& request);

  const ObjectRoutes routes_;
  std::mutex mutex_;
  std::map<std::string, nlohmann::json> templates_;  // by lower-cased name
};

}  // namespace ossel_emulator
