#include "rules_family.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "json_body.h"
#include "payload_errors.h"
#include "random_text.h"
#include "record_match.h"
#include "record_page.h"

namespace ossel_emulator {
namespace {

constexpr std::string_view kNoRule = "The rule does not exist.";

// Checks member types and rejects members the service does not know; `creating`
// additionally requires name and script.
std::optional<ApiResponse> ValidateRuleBody(const nlohmann::json& body, bool creating) {
  for (const auto& [key, value] : body.items()) {
    bool ok = false;
    if (key == "name" || key == "script") {
      ok = value.is_string();
    } else if (key == "order") {
      ok = value.is_number_integer();
    } else if (key == "enabled") {
      ok = value.is_boolean();
    } else {
      return AdditionalPropertyError(key);
    }
    if (!ok) return InvalidTypeError(key);
  }
  if (creating) {
    for (const char* required : {"name", "script"}) {
      if (!body.contains(required)) return MissingPropertyError(required);
    }
  }
  if (body.contains("name") && body["name"].get_ref<const std::string&>().empty()) {
    return EmptyPropertyError("name");
  }
  return std::nullopt;
}

}  // namespace

RulesFamily::RulesFamily()
    : routes_{.list = std::bind_front(&RulesFamily::List, this),
              .create = std::bind_front(&RulesFamily::Create, this),
              .read = std::bind_front(&RulesFamily::Read, this),
              .update = std::bind_front(&RulesFamily::Update, this),
              .remove = std::bind_front(&RulesFamily::Delete, this)} {}

nlohmann::json RulesFamily::ToJson(const Rule& rule) {
  return {{"id", rule.id},
          {"name", rule.name},
          {"script", rule.script},
          {"order", rule.order},
          {"enabled", rule.enabled}};
}

ApiResponse RulesFamily::Handle(const ApiRequest& request) {
  return RouteObjects(request, routes_);
}

void RulesFamily::Reset() {
  std::lock_guard lock(mutex_);
  rules_.Clear();
}

ApiResponse RulesFamily::List(const ApiRequest& request) {
  return ListRecords(request, mutex_, rules_, "rules", &RulesFamily::ToJson);
}

ApiResponse RulesFamily::Create(const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = ValidateRuleBody(body, /*creating=*/true)) return *error;
  std::lock_guard lock(mutex_);
  Rule rule;
  rule.id = NewId("rul_");
  rule.name = body["name"].get<std::string>();
  rule.script = body["script"].get<std::string>();
  if (NameTaken(rule.name, ""))
    return ErrorResponse(409, "A rule with the same name already exists");
  rule.order = body.contains("order") ? body["order"].get<std::int64_t>() : NextOrder();
  if (body.contains("enabled")) rule.enabled = body["enabled"].get<bool>();
  rules_.Add(rule);
  return JsonResponse(201, ToJson(rule));
}

ApiResponse RulesFamily::Read(const std::string& id) {
  std::lock_guard lock(mutex_);
  Rule* rule = rules_.Find(HasId(id));
  if (!rule) return ErrorResponse(404, kNoRule);
  return JsonResponse(200, ToJson(*rule));
}

ApiResponse RulesFamily::Update(const std::string& id, const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = ValidateRuleBody(body, /*creating=*/false)) return *error;
  std::lock_guard lock(mutex_);
  Rule* rule = rules_.Find(HasId(id));
  if (!rule) return ErrorResponse(404, kNoRule);
  if (body.contains("name")) {
    std::string name = body["name"].get<std::string>();
    if (NameTaken(name, id)) return ErrorResponse(409, "A rule with the same name already exists");
    rule->name = std::move(name);
  }
  if (body.contains("script")) rule->script = body["script"].get<std::string>();
  if (body.contains("order")) rule->order = body["order"].get<std::int64_t>();
  if (body.contains("enabled")) rule->enabled = body["enabled"].get<bool>();
  return JsonResponse(200, ToJson(*rule));
}

ApiResponse RulesFamily::Delete(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!rules_.Remove(HasId(id))) return ErrorResponse(404, kNoRule);
  return NoContent();
}

bool RulesFamily::NameTaken(const std::string& name, const std::string& except_id) const {
  return rules_.Contains([&](const Rule& r) { return r.name == name && r.id != except_id; });
}

std::int64_t RulesFamily::NextOrder() const {
  std::int64_t highest = 0;
  for (const Rule& rule : rules_.all()) highest = std::max(highest, rule.order);
  // Saturates so that a rule placed last by hand does not overflow the next order.
  return highest == std::numeric_limits<std::int64_t>::max() ? highest : highest + 1;
}

}  // namespace ossel_emulator
