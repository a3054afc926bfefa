// The one check of a JSON write body against the members its route accepts:
// which members, of which JSON kind, which are required. Every family
// answers an unfitting body through it, with the service's 400 messages
// (payload_errors.h).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_response.h"

namespace ossel_emulator {

enum class JsonKind { kString, kBool, kInteger, kObject, kArray, kStringList };

using MemberKinds = std::map<std::string, JsonKind, std::less<>>;

enum class Nulls {
  kRejected,
  // Accepted for every member: it removes the member on a merge.
  kClear,
};

enum class Order {
  // Each member in turn is known and of its kind; then the required ones.
  kEachMember,
  // Every member is known, then the required ones are there, then each is of its kind.
  kUnknownFirst,
};

struct BodyRules {
  MemberKinds members;
  std::vector<std::string_view> required = {};
  Nulls nulls = Nulls::kRejected;
  Order order = Order::kEachMember;
};

// The 400 answer for the first member that does not fit, or nullopt.
std::optional<ApiResponse> CheckBody(const nlohmann::json& body, const BodyRules& rules);

}  // namespace ossel_emulator
