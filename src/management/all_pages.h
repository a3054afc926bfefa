// Walking a bare-array listing page by page, for collections that outgrow one
// answer (a role's permissions, a user's roles).
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "management/list_options.h"

namespace management {

// The service's largest page: the fewest requests for a whole collection.
inline constexpr int kLargestPage = 100;
// A service that ignored paging would answer full pages for ever.
inline constexpr int kMostPages = 1000;

// Asks fetch for page 0, 1, ... with `per_page` items each, until a page comes
// back short, and returns every element in answer order.
//   AllPages<Role>([&](std::vector<ListOption> o) { return UserManager(api).GetRoles(id, o); });
template <class T, class Fetch>
common::StatusOr<std::vector<T>> AllPages(Fetch&& fetch, int per_page = kLargestPage) {
  std::vector<T> all;
  for (int page = 0; page < kMostPages; ++page) {
    common::StatusOr<std::vector<T>> items =
        fetch(std::vector<ListOption>{Page(page), PerPage(per_page)});
    if (!items.ok()) return items.status();
    const bool last = static_cast<int>(items->size()) < per_page;
    for (T& item : *items) all.push_back(std::move(item));
    if (last) return all;
  }
  return common::Status::Error("the listing did not end after " + std::to_string(kMostPages) +
                               " pages of " + std::to_string(per_page));
}

}  // namespace management
