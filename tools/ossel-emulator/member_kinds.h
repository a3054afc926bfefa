// Type checks of write bodies for families whose members form a fixed table.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api_response.h"

namespace ossel_emulator {

enum class MemberKind { kString, kBool, kInteger, kObject, kStringList };

using MemberKinds = std::map<std::string, MemberKind>;

// 400 for a member the table does not know or of the wrong kind; null is
// accepted for every member (it removes the member on a merge).
std::optional<ApiResponse> CheckMembers(const nlohmann::json& body, const MemberKinds& kinds);

// Merges `patch` into `stored`: objects member by member, everything else
// replaced whole; null removes the member.
void MergeObject(nlohmann::json& stored, const nlohmann::json& patch);

// ASCII lower case, as the service records some enumerated texts.
std::string LowerCase(std::string text);

}  // namespace ossel_emulator
