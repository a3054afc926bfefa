// Walking a bare-array listing page by page, for collections that outgrow one
// answer (a role's permissions, a user's roles).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "management/list_options.h"
#include "management/page_walk.h"
#include "management/wire.h"

namespace management {

// The service's largest page: the fewest requests for a whole collection.
inline constexpr int kLargestPage = 100;

// Asks fetch for page 0, 1, ... with `per_page` items each, until a page comes
// back short (or brings nothing new, see page_walk.h), and returns every
// element in answer order. `family` names the listing in the error of a walk
// that does not end.
//   AllPages<Role>("user's roles", [&](std::vector<ListOption> o) {
//     return UserManager(api).GetRoles(id, o); });
template <class T, class Fetch>
common::StatusOr<std::vector<T>> AllPages(std::string_view family, Fetch&& fetch,
                                          int per_page = kLargestPage,
                                          int max_pages = kMaxWalkPages) {
  std::vector<T> all;
  auto status = WalkPages(
      family,
      [&](int page) -> common::StatusOr<std::vector<T>> {
        return fetch(std::vector<ListOption>{Page(page), PerPage(per_page)});
      },
      [&](const std::vector<T>& items) {
        PageSeen seen;
        // Bare records carry no id of their own to compare; their encoding does.
        for (const T& item : items) {
          auto body = wire::EncodeBody(item);
          seen.keys.push_back(body.ok() ? *body : std::string());
        }
        seen.more = static_cast<int>(items.size()) >= per_page;
        return seen;
      },
      [&](std::vector<T>& items) {
        for (T& item : items) all.push_back(std::move(item));
        return true;
      },
      max_pages);
  if (!status.ok()) return status;
  return all;
}

template <class T, class Fetch>
common::StatusOr<std::vector<T>> AllPages(Fetch&& fetch, int per_page = kLargestPage) {
  return AllPages<T>("bare-array", std::forward<Fetch>(fetch), per_page);
}

}  // namespace management
