#include "rules_family.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "body_schema.h"
#include "crud_tables.h"
#include "payload_errors.h"
#include "random_text.h"

namespace ossel_emulator {
namespace {

// Checks member types and rejects members the service does not know; `creating`
// additionally requires name and script.
std::optional<ApiResponse> ValidateRuleBody(const nlohmann::json& body, bool creating) {
  static const MemberKinds members = {{"name", JsonKind::kString},
                                      {"script", JsonKind::kString},
                                      {"order", JsonKind::kInteger},
                                      {"enabled", JsonKind::kBool}};
  static const BodyRules on_create = {members, {"name", "script"}};
  static const BodyRules on_update = {members};
  if (auto error = CheckBody(body, creating ? on_create : on_update)) return error;
  if (body.contains("name") && body["name"].get_ref<const std::string&>().empty()) {
    return EmptyPropertyError("name");
  }
  return std::nullopt;
}

// The stored form of a member, as the service answers it.
nlohmann::json RuleMember(const std::string& key, const nlohmann::json& value) {
  // The parser holds non-negative integers as unsigned; `order` is stored as the signed type
  // NextOrder reads.
  return key == "order" ? nlohmann::json(value.get<std::int64_t>()) : value;
}

}  // namespace

RulesFamily::RulesFamily() : CrudFamily(kRulesTable) {}

std::optional<ApiResponse> RulesFamily::CheckBody(nlohmann::json& body, bool creating) {
  return ValidateRuleBody(body, creating);
}

std::optional<ApiResponse> RulesFamily::PrepareNew(nlohmann::json& rule) {
  for (auto& [key, value] : rule.items()) value = RuleMember(key, value);
  if (!rule.contains("enabled")) rule["enabled"] = true;
  return std::nullopt;
}

std::optional<ApiResponse> RulesFamily::AdmitNew(nlohmann::json& rule) {
  // Needs mutex_ held, because NextOrder walks the stored rules.
  if (!rule.contains("order")) rule["order"] = NextOrder();
  return std::nullopt;
}

std::optional<ApiResponse> RulesFamily::ApplyPatch(const std::string&, nlohmann::json& rule,
                                                   nlohmann::json& body) {
  for (const auto& [key, value] : body.items()) rule[key] = RuleMember(key, value);
  return std::nullopt;
}

std::int64_t RulesFamily::NextOrder() const {
  // Starting from 0 gives the first rule order 1, as it does when all stored orders are negative.
  // With orders 2 and 7 stored, the next is 8.
  std::int64_t highest = 0;
  for (const nlohmann::json& rule : objects_.all()) {
    highest = std::max(highest, rule["order"].get<std::int64_t>());
  }
  // Saturates so that a rule placed last by hand does not overflow the next order.
  return highest == std::numeric_limits<std::int64_t>::max() ? highest : highest + 1;
}

}  // namespace ossel_emulator
