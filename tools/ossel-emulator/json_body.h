// Reading the JSON object body of a write request.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "api_request.h"
#include "api_response.h"

namespace ossel_emulator {

// Parses the body as a JSON object into `out`. Returns the error answer when the
// content type is not JSON (415) or the body is not a JSON object (400).
std::optional<ApiResponse> ParseObjectBody(const ApiRequest& request, nlohmann::json* out);

}  // namespace ossel_emulator
