/*
 * Decides when a page walk stops: on a page that brings nothing new, or once the page's own paging
 * data says the listing is complete.
 */
#include "management/page_walk.h"

#include <algorithm>

namespace management {

bool RepeatsOrEmpty(const PageSeen& seen, const std::optional<PageSeen>& previous) {
  if (seen.keys.empty()) return true;
  if (!previous) return false;
  // An equal start is enough, even if the records differ; pages without a start are compared by
  // their keys.
  if (seen.start && previous->start && *seen.start == *previous->start) return true;
  return seen.keys == previous->keys;
}

bool WalkGoesOn(const PageSeen& seen, std::size_t taken) {
  if (!seen.more) return false;
  // A negative total is raised to 0 before the cast, which would otherwise make it huge. With a
  // total of 250 and pages of 100, the walk goes on at 100 and 200 taken and stops at 250.
  return !seen.total || taken < static_cast<std::size_t>(std::max(*seen.total, 0));
}

common::Status WalkDidNotEnd(std::string_view family, int max_pages) {
  return common::Status::Error("the " + std::string(family) + " listing did not end after " +
                               std::to_string(max_pages) + " pages");
}

}  // namespace management
