// The answer a handler produces, independent of the HTTP library.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ossel_emulator {

struct ApiResponse {
  int status = 200;
  std::string body;  // empty only for 204
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
};

// Compact JSON; invalid UTF-8 (possible in decoded path segments) is replaced, never thrown.
std::string DumpJson(const nlohmann::json& value);

ApiResponse JsonResponse(int status, const nlohmann::json& value);
ApiResponse NoContent();

// The service's error body {"statusCode":N,"error":"<reason>","message":"..."}.
ApiResponse ErrorResponse(int status, std::string_view message);
std::string_view ReasonPhrase(int status);

}  // namespace ossel_emulator
