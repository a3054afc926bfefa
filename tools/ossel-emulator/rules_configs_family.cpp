#include "rules_configs_family.h"

#include "json_body.h"

namespace ossel_emulator {

ApiResponse RulesConfigsFamily::Handle(const ApiRequest& request) {
  const auto& segments = request.segments;
  if (segments.size() == 1) {
    if (request.method == "GET") return List();
    return ErrorResponse(405, "Method Not Allowed");
  }
  if (segments.size() == 2) {
    if (segments[1].empty()) return ErrorResponse(404, "Not Found");
    if (request.method == "PUT") return Put(segments[1], request);
    if (request.method == "DELETE") return Delete(segments[1]);
    return ErrorResponse(405, "Method Not Allowed");
  }
  return ErrorResponse(404, "Not Found");
}

void RulesConfigsFamily::Reset() {
  std::lock_guard lock(mutex_);
  values_.clear();
}

ApiResponse RulesConfigsFamily::List() {
  // Values are write-only: the list names the keys and nothing else.
  nlohmann::json keys = nlohmann::json::array();
  std::lock_guard lock(mutex_);
  for (const auto& entry : values_) keys.push_back({{"key", entry.first}});
  return JsonResponse(200, keys);
}

ApiResponse RulesConfigsFamily::Put(const std::string& key, const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  for (const auto& item : body.items()) {
    if (item.key() != "value") {
      return ErrorResponse(400, "Payload validation error: 'Additional properties not allowed: " +
                                    item.key() + "'.");
    }
  }
  if (!body.contains("value")) {
    return ErrorResponse(400, "Payload validation error: 'Missing required property: value'.");
  }
  if (!body["value"].is_string()) {
    return ErrorResponse(400, "Payload validation error: 'Invalid type for value'.");
  }
  std::string value = body["value"].get<std::string>();
  {
    std::lock_guard lock(mutex_);
    values_[key] = value;
  }
  return JsonResponse(200, {{"key", key}, {"value", value}});
}

ApiResponse RulesConfigsFamily::Delete(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(key) == 0) return ErrorResponse(404, "The rule config does not exist.");
  return NoContent();
}

}  // namespace ossel_emulator
