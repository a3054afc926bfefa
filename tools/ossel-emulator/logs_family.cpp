/*
 * Answers log queries from three events built once in the constructor. The list is const and Reset
 * leaves it alone, so requests read it without a lock and tests see the same events after a reset.
 */
#include "logs_family.h"

#include "fixed_list.h"

namespace ossel_emulator {
namespace {

// The one id fills both "_id" and "log_id". user_id is a JSON value rather than text so that an
// event without a user can pass nullptr, which is stored as JSON null.
nlohmann::json Event(const char* id, const char* date, const char* type, nlohmann::json user_id,
                     nlohmann::json details) {
  return {{"_id", id},
          {"log_id", id},
          {"date", date},
          {"type", type},
          {"client_id", "cli_0000000000000001"},
          {"client_name", "Quickstart"},
          {"ip", "192.0.2.10"},
          {"location_info",
           {{"country_code", "NL"},
            {"city_name", "Utrecht"},
            {"latitude", 52.09},
            {"longitude", 5.12}}},
          {"details", std::move(details)},
          {"user_id", std::move(user_id)}};
}

}  // namespace

// The events are written newest first, from 08:03 down to 08:01, and their ids fall in the same
// order; a new event belongs at the place its time gives it.
LogsFamily::LogsFamily()
    : logs_{
          Event("90020240501080300000000000000000000000000000000000003", "2024-05-01T08:03:00.250Z",
                "sapi", nullptr,
                {{"request", {{"method", "patch"}, {"path", "/api/v2/rules/rul_1"}}}}),
          Event("90020240501080200000000000000000000000000000000000002", "2024-05-01T08:02:00.000Z",
                "fp", "ossel|usr_0000000000000001",
                {{"error", {{"message", "Wrong email or password."}}}}),
          Event("90020240501080100000000000000000000000000000000000001", "2024-05-01T08:01:00.000Z",
                "s", "ossel|usr_0000000000000001", {{"stats", {{"loginsCount", 3}}}}),
      } {}

ApiResponse LogsFamily::Handle(const ApiRequest& request) {
  if (request.method != "GET") return ErrorResponse(405, "Method Not Allowed");
  if (request.segments.size() == 1) {
    return ListFixed(request, logs_, {{"user_id", "user_id"}, {"type", "type"}}, "logs");
  }
  if (request.segments.size() != 2) return ErrorResponse(404, "Not Found");
  for (const nlohmann::json& log : logs_) {
    // The first segment is the root, so the second is the log id; it is compared as exact text.
    if (log["_id"] == request.segments[1]) return JsonResponse(200, log);
  }
  return ErrorResponse(404, "Log not found");
}

}  // namespace ossel_emulator
