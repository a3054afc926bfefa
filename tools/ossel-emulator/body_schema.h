// Checking the members of a JSON write body against the few a path accepts.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_response.h"

namespace ossel_emulator {

enum class JsonKind { kString, kBool, kInteger, kObject, kArray };

struct MemberRule {
  std::string_view key;
  JsonKind kind;
};

// The 400 answer for the first member that is not listed, or whose value is
// of another kind (null included); nullopt when all fit.
std::optional<ApiResponse> CheckMembers(const nlohmann::json& body,
                                        const std::vector<MemberRule>& rules);

// The 400 answer for the first of `keys` that body lacks.
std::optional<ApiResponse> RequireMembers(const nlohmann::json& body,
                                          const std::vector<std::string_view>& keys);

}  // namespace ossel_emulator
