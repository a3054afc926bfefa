// The one walk over the pages of a listing, whatever shape its pages have.
// A tenant that keeps saying "there is more" must not keep a run going: the
// walk ends on the first page that brings nothing new, and a walk that still
// goes on after kMaxWalkPages is an error. Every page goes through the
// client's context, so a cancellation or deadline ends the walk at the page
// in flight.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace management {

// Far past any real tenant's listing at 100 a page.
inline constexpr int kMaxWalkPages = 10000;

// What one page says about itself.
struct PageSeen {
  // One per record, telling the records apart (their ids, or their encoding).
  std::vector<std::string> keys;
  std::optional<int> start;  // from the paging header, when the page has one
  std::optional<int> total;
  bool more = false;  // the page says another follows
  // A checkpoint page's token for the page after it; absent on the last.
  std::optional<std::string> next;
};

// Whether the walk goes on past `seen`, given the records taken so far (this
// page's included): the page says there is more and the total is not reached.
bool WalkGoesOn(const PageSeen& seen, std::size_t taken);
// A page that brings nothing new: empty, or the previous one again (same
// start, or the same records).
bool RepeatsOrEmpty(const PageSeen& seen, const std::optional<PageSeen>& previous);
common::Status WalkDidNotEnd(std::string_view family, int max_pages);

// Fetches page 0, 1, ... through `fetch(page)` (a StatusOr of the page),
// asks `see(page)` for its PageSeen and hands each new page to `take(page)`,
// which answers false once the caller has what it wanted.
//   WalkPages("rules", [&](int n) { return manager.List({Page(n)}); }, SeeList, take);
template <class Fetch, class See, class Take>
common::Status WalkPages(std::string_view family, Fetch&& fetch, See&& see, Take&& take,
                         int max_pages = kMaxWalkPages) {
  std::optional<PageSeen> previous;
  std::size_t taken = 0;
  for (int page = 0; page < max_pages; ++page) {
    auto answer = fetch(page);
    if (!answer.ok()) return answer.status();
    PageSeen seen = see(*answer);
    if (RepeatsOrEmpty(seen, previous)) return {};
    taken += seen.keys.size();
    if (!take(*answer)) return {};
    if (!WalkGoesOn(seen, taken)) return {};
    previous = std::move(seen);
  }
  return WalkDidNotEnd(family, max_pages);
}

// The checkpoint form of WalkPages: the first page is fetched without a
// token (`fetch(std::nullopt)`), each later one with the `next` token the
// page before it carried, until a page carries none. A page that brings
// nothing new, or hands back the token it was fetched with, ends the walk
// too; the same cap applies.
template <class Fetch, class See, class Take>
common::Status WalkCheckpoints(std::string_view family, Fetch&& fetch, See&& see, Take&& take,
                               int max_pages = kMaxWalkPages) {
  std::optional<PageSeen> previous;
  std::optional<std::string> from;
  for (int page = 0; page < max_pages; ++page) {
    auto answer = fetch(from);
    if (!answer.ok()) return answer.status();
    PageSeen seen = see(*answer);
    if (RepeatsOrEmpty(seen, previous)) return {};
    if (!take(*answer)) return {};
    if (!seen.next || seen.next->empty() || seen.next == from) return {};
    from = seen.next;
    previous = std::move(seen);
  }
  return WalkDidNotEnd(family, max_pages);
}

// What a page with the paging header (OSSEL_LIST_FIELDS) says: `records`
// picks its records and `id_of` a record's id.
template <class Page, class Records, class IdOf>
PageSeen SeeListPage(const Page& page, Records records, IdOf id_of) {
  PageSeen seen;
  for (const auto& record : std::invoke(records, page)) {
    seen.keys.push_back(std::invoke(id_of, record));
  }
  seen.start = page.Start;
  seen.total = page.Total;
  seen.more = page.HasNext();
  return seen;
}

}  // namespace management
