/*
 * Reads the paging parameters, filters the fixed items and cuts the requested page out of what is
 * left. Bad paging parameters are answered before any item is looked at.
 */
#include "fixed_list.h"

#include "paging.h"
#include "percent_encoding.h"

namespace ossel_emulator {

ApiResponse ListFixed(const ApiRequest& request, const std::vector<nlohmann::json>& items,
                      std::initializer_list<QueryFilter> filters, std::string_view key) {
  PageRequest page;
  if (auto error = ParsePageRequest(request, &page)) return *error;
  std::vector<nlohmann::json> kept;
  for (const nlohmann::json& item : items) {
    bool matches = true;
    for (const QueryFilter& filter : filters) {
      auto wanted = FirstValue(request.query, filter.parameter);
      if (!wanted) continue;
      auto member = item.find(filter.member);
      // Filters add up, and an item whose member is absent or not a string fails.
      matches = matches && member != item.end() && member->is_string() && *member == *wanted;
    }
    if (matches) kept.push_back(item);
  }
  // The range and total count the filtered items, not the whole set.
  const auto [first, last] = PageRange(page, kept.size());
  std::vector<nlohmann::json> shown(kept.begin() + static_cast<std::ptrdiff_t>(first),
                                    kept.begin() + static_cast<std::ptrdiff_t>(last));
  return PagedAnswer(page, std::move(shown), kept.size(), key);
}

}  // namespace ossel_emulator
