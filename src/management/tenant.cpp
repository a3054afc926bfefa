/*
 * Reads and patches the single settings object at tenants/settings.
 */
#include "management/tenant.h"

#include "management/management.h"
#include "management/read_record.h"

namespace management {

common::StatusOr<Tenant> TenantManager::Read() const {
  // An answer of "null" yields a Tenant with nothing set, not an error.
  return ReadRecord<Tenant>(management_, management_.uri("tenants", "settings"));
}

common::Status TenantManager::Update(Tenant& tenant) const {
  return management_.request("PATCH", management_.uri("tenants", "settings"), &tenant);
}

}  // namespace management
