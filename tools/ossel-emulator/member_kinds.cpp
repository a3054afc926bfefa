/*
 * Checks the members of a write body against a table of kinds and merges a patch into a stored
 * object.
 */
#include "member_kinds.h"

#include <algorithm>
#include <cctype>

#include "payload_errors.h"

namespace ossel_emulator {
namespace {

bool HasKind(const nlohmann::json& value, MemberKind kind) {
  switch (kind) {
    case MemberKind::kString:
      return value.is_string();
    case MemberKind::kBool:
      return value.is_boolean();
    case MemberKind::kInteger:
      // True for whole numbers of either sign, but not for 5.0, which is parsed as a float.
      return value.is_number_integer();
    case MemberKind::kObject:
      return value.is_object();
    case MemberKind::kStringList:
      // An empty array passes, as all_of holds for no elements.
      return value.is_array() &&
             std::all_of(value.begin(), value.end(), [](const auto& e) { return e.is_string(); });
  }
  return false;
}

}  // namespace

std::optional<ApiResponse> CheckMembers(const nlohmann::json& body, const MemberKinds& kinds) {
  for (const auto& [key, value] : body.items()) {
    auto kind = kinds.find(key);
    if (kind == kinds.end()) return AdditionalPropertyError(key);
    if (!value.is_null() && !HasKind(value, kind->second)) return InvalidTypeError(key);
  }
  return std::nullopt;
}

void MergeObject(nlohmann::json& stored, const nlohmann::json& patch) {
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null()) {
      stored.erase(key);
    } else if (value.is_object() && stored.contains(key) && stored[key].is_object()) {
      // Both sides must be objects to merge: {"a":{"x":1,"y":2}} patched with
      // {"a":{"x":null,"z":3}} becomes {"a":{"y":2,"z":3}}. If the stored side is not an object,
      // the new value replaces it.
      MergeObject(stored[key], value);
    } else {
      stored[key] = value;
    }
  }
}

std::string LowerCase(std::string text) {
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace ossel_emulator
