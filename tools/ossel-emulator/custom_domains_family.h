// GET/POST /custom-domains, GET/DELETE /custom-domains/{id} and
// POST /custom-domains/{id}/verify.
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "family.h"
#include "object_routes.h"
#include "record_list.h"

namespace ossel_emulator {

class CustomDomainsFamily : public Family {
 public:
  CustomDomainsFamily();

  std::string_view root() const override { return "custom-domains"; }
  ApiResponse Handle(const ApiRequest& request) override;
  void Reset() override;

 private:
  ApiResponse List(const ApiRequest& request);
  ApiResponse Create(const ApiRequest& request);
  ApiResponse Read(const std::string& id);
  ApiResponse Delete(const std::string& id);
  ApiResponse Verify(const std::string& id);

  const ObjectRoutes routes_;
  std::mutex mutex_;
  RecordList<nlohmann::json> domains_;
};

}  // namespace ossel_emulator
