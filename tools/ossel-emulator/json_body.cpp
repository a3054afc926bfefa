/*
 * Checks a write request in order, media type, then syntax, then shape, and hands over the parsed
 * object only when all three pass; on an error `out` is left untouched.
 */
#include "json_body.h"

#include "payload_errors.h"
#include "percent_encoding.h"

namespace ossel_emulator {

std::optional<ApiResponse> ParseObjectBody(const ApiRequest& request, nlohmann::json* out) {
  if (MediaType(request.content_type) != "application/json") {
    return ErrorResponse(415, "Content-Type must be application/json");
  }
  nlohmann::json parsed = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return ErrorResponse(400, "Invalid request payload JSON format");
  if (!parsed.is_object()) return PayloadError("expected an object");
  *out = std::move(parsed);
  return std::nullopt;
}

}  // namespace ossel_emulator
