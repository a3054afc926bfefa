/*
 * Answers two read-only queries from figures fixed at construction: a constant count of active
 * users and a list of days filtered by date range. Nothing changes after the constructor, so there
 * is no lock and Reset has nothing to do. Dates are compared as eight-digit strings, which is why
 * Daily checks the form of both bounds first.
 */
#include "stats_family.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "percent_encoding.h"

namespace ossel_emulator {
namespace {

// `date` must have at least ten characters, as exactly ten are copied.
nlohmann::json Day(const char* date, int logins, int signups, int leaked) {
  std::string day(date, 10);
  return {{"date", day + "T00:00:00.000Z"},
          {"logins", logins},
          {"signups", signups},
          {"leaked_passwords", leaked},
          {"updated_at", day + "T23:59:59.000Z"},
          {"created_at", day + "T00:00:05.000Z"}};
}

// "2024-05-01..." as 20240501, the form the query uses.
std::string Compact(const std::string& date) {
  std::string out;
  for (char c : date.substr(0, 10)) {
    if (c != '-') out += c;
  }
  return out;
}

// Tests the form and not the calendar: 20240230 passes and still works as a bound.
bool IsCompactDate(const std::string& text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

StatsFamily::StatsFamily()
    : days_{Day("2024-05-01", 120, 4, 0), Day("2024-05-02", 98, 2, 1),
            Day("2024-05-03", 143, 7, 0)} {}

ApiResponse StatsFamily::Handle(const ApiRequest& request) {
  if (request.segments.size() != 2) return ErrorResponse(404, "Not Found");
  // Comes before the names are compared, so a POST to an unknown name is a 405, not a 404.
  if (request.method != "GET") return ErrorResponse(405, "Method Not Allowed");
  if (request.segments[1] == "active-users") return JsonResponse(200, kActiveUsers);
  if (request.segments[1] == "daily") return Daily(request);
  return ErrorResponse(404, "Not Found");
}

ApiResponse StatsFamily::Daily(const ApiRequest& request) const {
  // The defaults sort below and above any real date, so a missing bound leaves that side open.
  std::string from = FirstValue(request.query, "from").value_or("00000000");
  std::string to = FirstValue(request.query, "to").value_or("99999999");
  for (const auto& [key, value] : {std::pair{"from", from}, std::pair{"to", to}}) {
    if (!IsCompactDate(value)) {
      return ErrorResponse(400, std::string("Query validation error: '") + key +
                                    "' must be a date written as YYYYMMDD");
    }
  }
  nlohmann::json out = nlohmann::json::array();
  for (const nlohmann::json& day : days_) {
    std::string date = Compact(day["date"].get<std::string>());
    // Both ends are included: from=20240502 without `to` returns May 2 and May 3. A `from` later
    // than `to` gives an empty list.
    if (date >= from && date <= to) out.push_back(day);
  }
  return JsonResponse(200, out);
}

}  // namespace ossel_emulator
