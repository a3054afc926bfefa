/*
 * Compares a JSON object with a list of permitted members and returns the first problem as a
 * finished answer. CheckMembers judges what is there and RequireMembers what is absent, so an
 * optional member is named only to the first.
 */
#include "body_schema.h"

#include <string>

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
      // True for signed and unsigned whole numbers; 1.0 is parsed as a float and refused.
      return value.is_number_integer();
    case JsonKind::kObject:
      return value.is_object();
    case JsonKind::kArray:
      return value.is_array();
  }
  return false;
}

}  // namespace

std::optional<ApiResponse> CheckMembers(const nlohmann::json& body,
                                        const std::vector<MemberRule>& rules) {
  // The library iterates in sorted key order, not in the order sent, and that decides which of
  // several faults is reported.
  for (const auto& [key, value] : body.items()) {
    const MemberRule* rule = nullptr;
    for (const MemberRule& candidate : rules) {
      if (candidate.key == key) rule = &candidate;
    }
    if (rule == nullptr) return AdditionalPropertyError(key);
    if (!IsKind(value, rule->kind)) return InvalidTypeError(key);
  }
  return std::nullopt;
}

std::optional<ApiResponse> RequireMembers(const nlohmann::json& body,
                                          const std::vector<std::string_view>& keys) {
  for (std::string_view key : keys) {
    if (!body.contains(std::string(key))) return MissingPropertyError(key);
  }
  return std::nullopt;
}

}  // namespace ossel_emulator
