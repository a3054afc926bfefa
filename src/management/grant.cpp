/*
 * Fetches the tenant's user grants as a vector, with the caller's options added as the query
 * string.
 */
#include "management/grant.h"

#include "management/management.h"
#include "management/read_record.h"

namespace management {

common::StatusOr<std::vector<Grant>> GrantManager::List(std::vector<ListOption> options) const {
  return ReadRecord<std::vector<Grant>>(management_, management_.uri("grants") + q(options));
}

}  // namespace management
