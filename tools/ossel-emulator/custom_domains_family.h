// GET/POST /custom-domains, GET/DELETE /custom-domains/{id} and
// POST /custom-domains/{id}/verify.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "crud_family.h"

namespace ossel_emulator {

// Fills the shared family's hooks and routes for domains: a POST passes CheckBody before the lock
// and AdmitNew under it, while List and Verify take the lock themselves.
class CustomDomainsFamily : public CrudFamily {
 public:
  CustomDomainsFamily();

 private:
  ApiResponse List(const ApiRequest& request);
  std::optional<ApiResponse> CheckBody(nlohmann::json& body, bool creating) override;
  std::optional<ApiResponse> AdmitNew(nlohmann::json& domain) override;
  ApiResponse Verify(const std::string& id);
};

}  // namespace ossel_emulator
