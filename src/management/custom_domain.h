// Custom domains: the tenant's login pages under the customer's own name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/crud_manager.h"
#include "management/wire.h"

namespace management {

class Management;

// One map per verification method, as the tenant gives it.
#define OSSEL_CUSTOM_DOMAIN_VERIFICATION_FIELDS(X) \
  X(wire::List<wire::AnyMap>, Methods, "methods", kOmitEmpty)

struct CustomDomainVerification {
  OSSEL_RECORD_BODY(CustomDomainVerification, OSSEL_CUSTOM_DOMAIN_VERIFICATION_FIELDS)
};

#define OSSEL_CUSTOM_DOMAIN_FIELDS(X)                                                  \
  X(std::optional<std::string>, ID, "custom_domain_id", kOmitEmpty)                    \
  X(std::optional<std::string>, Domain, "domain", kOmitEmpty)                          \
  X(std::optional<std::string>, Type, "type", kOmitEmpty)                              \
  X(std::optional<bool>, Primary, "primary", kOmitEmpty)                               \
  X(std::optional<std::string>, Status, "status", kOmitEmpty)                          \
  X(std::optional<std::string>, VerificationMethod, "verification_method", kOmitEmpty) \
  X(std::optional<CustomDomainVerification>, Verification, "verification", kOmitEmpty)

struct CustomDomain {
  OSSEL_RECORD_BODY(CustomDomain, OSSEL_CUSTOM_DOMAIN_FIELDS)
};

// List answers a bare array and takes no paging defaults.
class CustomDomainManager : public CrudManager<CustomDomain, std::vector<CustomDomain>> {
 public:
  explicit CustomDomainManager(const Management& management)
      : CrudManager(management, "custom-domains", ListDefaults::kNone) {}

  // GET custom-domains/{id}, sending a new record ("{}") as the holder.
  common::StatusOr<CustomDomain> Read(const std::string& id) const;
  // POST custom-domains/{id}/verify: asks the tenant to check the records.
  common::StatusOr<CustomDomain> Verify(const std::string& id) const;
};

}  // namespace management
