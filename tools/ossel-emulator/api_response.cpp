/*
 * Builds answers: JSON bodies, the bodiless 204 and the error object. ErrorResponse goes through
 * JsonResponse, and that through DumpJson, so bodies made here treat bad UTF-8 alike.
 */
#include "api_response.h"

namespace ossel_emulator {

std::string DumpJson(const nlohmann::json& value) {
  // The -1 keeps the output on one line. The library's default handler would throw on a bad byte;
  // replace writes U+FFFD instead.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ApiResponse JsonResponse(int status, const nlohmann::json& value) {
  ApiResponse response;
  response.status = status;
  response.body = DumpJson(value);
  return response;
}

ApiResponse NoContent() {
  ApiResponse response;
  response.status = 204;
  // Removes the application/json default, since there is no body to describe.
  response.content_type.clear();
  return response;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      // Unlisted codes still get a phrase: 507 gives "Server Error", 418 gives "Error".
      return status >= 500 ? "Server Error" : "Error";
  }
}

ApiResponse ErrorResponse(int status, std::string_view message) {
  // The library turns a list of pairs that each start with a string into an object, not an array.
  return JsonResponse(status, {{"statusCode", status},
                               {"error", std::string(ReasonPhrase(status))},
                               {"message", std::string(message)}});
}

}  // namespace ossel_emulator
