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

// One page of `items`: the envelope {"start","limit","length","total","<key>"} when
// totals are asked for, else the bare array.
ApiResponse PagedAnswer(const PageRequest& page, const std::vector<nlohmann::json>& items,
                        std::string_view key);

}  // namespace ossel_emulator
