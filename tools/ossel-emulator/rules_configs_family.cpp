#include "rules_configs_family.h"

#include <functional>

#include "body_schema.h"
#include "json_body.h"
#include "payload_errors.h"

namespace ossel_emulator {

RulesConfigsFamily::RulesConfigsFamily()
    : routes_{.list = [this](const ApiRequest&) { return List(); },
              .replace = std::bind_front(&RulesConfigsFamily::Put, this),
              .remove = std::bind_front(&RulesConfigsFamily::Delete, this)} {}

ApiResponse RulesConfigsFamily::Handle(const ApiRequest& request) {
  const auto& segments = request.segments;
  // Refused here so that an empty second segment cannot reach Put or Delete as an empty key.
  if (segments.size() == 2 && segments[1].empty()) return ErrorResponse(404, "Not Found");
  return RouteObjects(request, routes_);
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
  if (auto error = CheckBody(body, {.members = {{"value", JsonKind::kString}},
                                    .required = {"value"},
                                    .order = Order::kUnknownFirst})) {
    return *error;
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
  // erase returns how many entries it removed, so deleting a key twice gives a 404 the second
  // time.
  if (values_.erase(key) == 0) return ErrorResponse(404, "The rule config does not exist.");
  return NoContent();
}

}  // namespace ossel_emulator
