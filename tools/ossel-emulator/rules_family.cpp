#include "rules_family.h"

#include <algorithm>

#include "json_body.h"
#include "paging.h"
#include "random_text.h"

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
      return ErrorResponse(
          400, "Payload validation error: 'Additional properties not allowed: " + key + "'.");
    }
    if (!ok) {
      return ErrorResponse(400, "Payload validation error: 'Invalid type for " + key + "'.");
    }
  }
  if (creating) {
    for (const char* required : {"name", "script"}) {
      if (!body.contains(required)) {
        return ErrorResponse(400, std::string("Payload validation error: 'Missing required "
                                              "property: ") +
                                      required + "'.");
      }
    }
  }
  if (body.contains("name") && body["name"].get_ref<const std::string&>().empty()) {
    return ErrorResponse(400, "Payload validation error: 'name' must not be empty.");
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json RulesFamily::ToJson(const Rule& rule) {
  return {{"id", rule.id},
          {"name", rule.name},
          {"script", rule.script},
          {"order", rule.order},
          {"enabled", rule.enabled}};
}

ApiResponse RulesFamily::Handle(const ApiRequest& request) {
  const auto& segments = request.segments;
  if (segments.size() == 1) {
    if (request.method == "GET") return List(request);
    if (request.method == "POST") return Create(request);
    return ErrorResponse(405, "Method Not Allowed");
  }
  if (segments.size() == 2) {
    if (request.method == "GET") return Read(segments[1]);
    if (request.method == "PATCH") return Update(segments[1], request);
    if (request.method == "DELETE") return Delete(segments[1]);
    return ErrorResponse(405, "Method Not Allowed");
  }
  return ErrorResponse(404, "Not Found");
}

void RulesFamily::Reset() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

ApiResponse RulesFamily::List(const ApiRequest& request) {
  PageRequest page;
  if (auto error = ParsePageRequest(request, &page)) return *error;
  std::vector<nlohmann::json> items;
  {
    std::lock_guard lock(mutex_);
    items.reserve(rules_.size());
    for (const Rule& rule : rules_) items.push_back(ToJson(rule));
  }
  return PagedAnswer(page, items, "rules");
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
  rules_.push_back(rule);
  return JsonResponse(201, ToJson(rule));
}

ApiResponse RulesFamily::Read(const std::string& id) {
  std::lock_guard lock(mutex_);
  Rule* rule = Find(id);
  if (!rule) return ErrorResponse(404, kNoRule);
  return JsonResponse(200, ToJson(*rule));
}

ApiResponse RulesFamily::Update(const std::string& id, const ApiRequest& request) {
  nlohmann::json body;
  if (auto error = ParseObjectBody(request, &body)) return *error;
  if (auto error = ValidateRuleBody(body, /*creating=*/false)) return *error;
  std::lock_guard lock(mutex_);
  Rule* rule = Find(id);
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
  auto it = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.id == id; });
  if (it == rules_.end()) return ErrorResponse(404, kNoRule);
  rules_.erase(it);
  return NoContent();
}

RulesFamily::Rule* RulesFamily::Find(const std::string& id) {
  auto it = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.id == id; });
  return it == rules_.end() ? nullptr : &*it;
}

bool RulesFamily::NameTaken(const std::string& name, const std::string& except_id) const {
  return std::any_of(rules_.begin(), rules_.end(),
                     [&](const Rule& r) { return r.name == name && r.id != except_id; });
}

std::int64_t RulesFamily::NextOrder() const {
  std::int64_t highest = 0;
  for (const Rule& rule : rules_) highest = std::max(highest, rule.order);
  return highest + 1;
}

}  // namespace ossel_emulator
