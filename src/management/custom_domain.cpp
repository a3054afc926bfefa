/*
 * Reads and verifies custom domains, in both cases returning a new record filled by ReadNewRecord.
 */
#include "management/custom_domain.h"

#include "management/crud_manager_impl.h"

namespace management {

template class CrudManager<CustomDomain, std::vector<CustomDomain>>;

// Hides the base's Read but is not virtual: a call through a CrudManager reference would run the
// base's.
common::StatusOr<CustomDomain> CustomDomainManager::Read(const std::string& id) const {
  return ReadNewRecord<CustomDomain>(management_, "GET", management_.uri(root_, id));
}

common::StatusOr<CustomDomain> CustomDomainManager::Verify(const std::string& id) const {
  return ReadNewRecord<CustomDomain>(management_, "POST", management_.uri(root_, id, "verify"));
}

}  // namespace management
