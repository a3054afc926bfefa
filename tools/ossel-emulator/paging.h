// The list options every paged family accepts: page, per_page, include_totals.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_request.h"
#include "api_response.h"

namespace ossel_emulator {

struct PageRequest {
  int page = 0;
  int per_page = 50;
  bool include_totals = false;
};

inline constexpr int kMaxPerPage = 100;

// Reads the options into `out`; a malformed one is answered 400.
std::optional<ApiResponse> ParsePageRequest(const ApiRequest& request, PageRequest* out);

// One page of `total` stored items, of which the family has already cut out the
// page's own (`page_items`, at most per_page of them), so that large stores answer
// without encoding what the page does not show: the envelope
// {"start","limit","length","total","<key>"} when totals are asked for, else the bare array.
ApiResponse PagedAnswer(const PageRequest& page, std::vector<nlohmann::json> page_items,
                        std::size_t total, std::string_view key);

// The half-open index range [first, last) of `page` within `total` items.
std::pair<std::size_t, std::size_t> PageRange(const PageRequest& page, std::size_t total);

}  // namespace ossel_emulator
