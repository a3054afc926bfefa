/*
 * Reads the tenant's statistics, which need no record from the caller.
 */
#include "management/stat.h"

#include "management/management.h"
#include "management/read_record.h"

namespace management {

common::StatusOr<long long> StatManager::ActiveUsers() const {
  // The holder is a number starting at 0, so the GET carries 0 as its body.
  return ReadNewRecord<long long>(management_, "GET", management_.uri("stats", "active-users"));
}

common::StatusOr<std::vector<DailyStat>> StatManager::Daily(std::vector<ListOption> options) const {
  // A "null" answer gives an empty vector, not an error.
  return ReadRecord<std::vector<DailyStat>>(management_,
                                            management_.uri("stats", "daily") + q(options));
}

}  // namespace management
