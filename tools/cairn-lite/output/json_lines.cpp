/*
 * Builds the objects of JSON line output in an ordered JSON type and turns each into one line of
 * text.
 */
#include "output/json_lines.h"

namespace cairn_lite {

std::string LineText(const JsonLine& line) {
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

JsonLine DiagnosticLine(const std::string& address, const std::string& summary) {
  return {
      {"type", "diagnostic"}, {"severity", "error"}, {"address", address}, {"summary", summary}};
}

JsonLine PlanLine(const Json& plan) {
  JsonLine line = {{"type", "plan"}};
  for (const char* first : {"format_version", "changes"}) {
    if (plan.contains(first)) line[first] = plan[first];
  }
  // Members already copied are passed over; assigning them again would not move them.
  for (const auto& [key, value] : plan.items()) {
    if (!line.contains(key)) line[key] = value;
  }
  return line;
}

}  // namespace cairn_lite
