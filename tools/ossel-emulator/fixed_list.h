// GET of a family whose objects are a fixed set: filtered by query members,
// then paged like any list.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_request.h"
#include "api_response.h"

namespace ossel_emulator {

struct QueryFilter {
  const char* parameter;  // the query key
  const char* member;     // the text member it must equal
};

// Keeps the items that pass every filter whose parameter the query carries;
// `key` is the array's key in the paged envelope.
ApiResponse ListFixed(const ApiRequest& request, const std::vector<nlohmann::json>& items,
                      std::initializer_list<QueryFilter> filters, std::string_view key);

}  // namespace ossel_emulator
