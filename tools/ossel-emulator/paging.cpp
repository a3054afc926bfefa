/*
 * Turns the paging query into a checked PageRequest, maps that to an index range, and wraps the
 * cut-out items as the answer. A family parses first, cuts its store with PageRange, then hands
 * the items and the full count to PagedAnswer. The functions share no state.
 */
#include "paging.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "percent_encoding.h"

namespace ossel_emulator {
namespace {

// The whole text must be one int: "", "+5", "5x" and a number too large for int give nullopt. A
// minus sign does parse, so callers check the range.
std::optional<int> ParseInt(const std::string& text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Here nullopt means success. Options are gathered in `parsed` and copied out at the end, so `out`
// is untouched when an error is returned.
std::optional<ApiResponse> ParsePageRequest(const ApiRequest& request, PageRequest* out) {
  PageRequest parsed;
  if (auto page = FirstValue(request.query, "page")) {
    std::optional<int> value = ParseInt(*page);
    if (!value || *value < 0) return ErrorResponse(400, "Query validation error: invalid page");
    parsed.page = *value;
  }
  if (auto per_page = FirstValue(request.query, "per_page")) {
    std::optional<int> value = ParseInt(*per_page);
    if (!value || *value < 1 || *value > kMaxPerPage) {
      return ErrorResponse(400, "Query validation error: per_page must be between 1 and 100");
    }
    parsed.per_page = *value;
  }
  if (auto totals = FirstValue(request.query, "include_totals")) {
    if (*totals != "true" && *totals != "false") {
      return ErrorResponse(400, "Query validation error: include_totals must be a boolean");
    }
    parsed.include_totals = *totals == "true";
  }
  *out = parsed;
  return std::nullopt;
}

// Clamping keeps a page past the end empty rather than out of bounds: with 120 items and per_page
// 50, page 2 gives {100, 120} and page 3 gives {120, 120}.
std::pair<std::size_t, std::size_t> PageRange(const PageRequest& page, std::size_t total) {
  const auto start = static_cast<std::size_t>(page.page) * static_cast<std::size_t>(page.per_page);
  const std::size_t first = std::min(start, total);
  return {first, std::min(total, first + static_cast<std::size_t>(page.per_page))};
}

ApiResponse PagedAnswer(const PageRequest& page, std::vector<nlohmann::json> page_items,
                        std::size_t total, std::string_view key) {
  // Not clamped to `total`, unlike PageRange: page 3 of 50 reports start 150 even when length is
  // 0.
  const long long start = static_cast<long long>(page.page) * page.per_page;
  nlohmann::json slice = nlohmann::json::array();
  for (auto& item : page_items) slice.push_back(std::move(item));
  if (!page.include_totals) return JsonResponse(200, slice);
  nlohmann::json envelope = {
      {"start", start}, {"limit", page.per_page}, {"length", slice.size()}, {"total", total}};
  // Moved only now, because the envelope above still needed slice.size().
  envelope[std::string(key)] = std::move(slice);
  return JsonResponse(200, envelope);
}

}  // namespace ossel_emulator
