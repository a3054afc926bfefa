/*
 * Checks a JSON object against a route's member table and returns the first misfit as a ready 400
 * answer. The rules choose between two orders of checking, which accept the same bodies but can
 * report different errors for one with several faults.
 */
#include "body_schema.h"

#include <algorithm>

#include "payload_errors.h"

namespace ossel_emulator {
namespace {

bool IsKind(const nlohmann::json& value, JsonKind kind) {
  switch (kind) {
    case JsonKind::kString:
      return value.is_string();
    case JsonKind::kBool:
      return value.is_boolean();
    case JsonKind::kInteger:
      return value.is_number_integer();
    case JsonKind::kObject:
      return value.is_object();
    case JsonKind::kArray:
      return value.is_array();
    case JsonKind::kStringList:
      // An empty array counts as a string list, since all_of is true over no elements.
      return value.is_array() &&
             std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_string(); });
  }
  return false;
}

std::optional<ApiResponse> CheckKind(const std::string& key, const nlohmann::json& value,
                                     JsonKind kind, Nulls nulls) {
  // Under kClear null passes before its kind is looked at, whatever kind the member has.
  if (value.is_null() && nulls == Nulls::kClear) return std::nullopt;
  if (!IsKind(value, kind)) return InvalidTypeError(key);
  return std::nullopt;
}

std::optional<ApiResponse> CheckRequired(const nlohmann::json& body, const BodyRules& rules) {
  for (std::string_view key : rules.required) {
    // Only presence counts, so a null accepted under kClear also satisfies a required member.
    if (!body.contains(std::string(key))) return MissingPropertyError(key);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ApiResponse> CheckBody(const nlohmann::json& body, const BodyRules& rules) {
  // Take a string member "a", a required "b" and the body {"a": 1, "z": 2}: this order reports the
  // unknown "z", the other the wrong type of "a". Without "z", this one reports the missing "b",
  // the other still "a".
  if (rules.order == Order::kUnknownFirst) {
    for (const auto& [key, value] : body.items()) {
      if (!rules.members.count(key)) return AdditionalPropertyError(key);
    }
    if (auto error = CheckRequired(body, rules)) return error;
    for (const auto& [key, value] : body.items()) {
      // find() cannot miss here, because the first loop has already refused every unknown key.
      if (auto error = CheckKind(key, value, rules.members.find(key)->second, rules.nulls)) {
        return error;
      }
    }
    return std::nullopt;
  }
  for (const auto& [key, value] : body.items()) {
    auto kind = rules.members.find(key);
    if (kind == rules.members.end()) return AdditionalPropertyError(key);
    if (auto error = CheckKind(key, value, kind->second, rules.nulls)) return error;
  }
  return CheckRequired(body, rules);
}

}  // namespace ossel_emulator
