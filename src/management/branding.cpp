/*
 * Reads and patches one branding record per tenant, so the path takes no id and there is no create
 * or delete.
 */
#include "management/branding.h"

#include "management/management.h"
#include "management/read_record.h"

namespace management {

common::StatusOr<Branding> BrandingManager::Read() const {
  return ReadNewRecord<Branding>(management_, "GET", management_.uri("branding"));
}

common::Status BrandingManager::Update(Branding& branding) const {
  return management_.request("PATCH", management_.uri("branding"), &branding);
}

}  // namespace management
