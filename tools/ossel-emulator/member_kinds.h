// Merging a write body into a stored object, and the texts some families record.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "body_schema.h"

namespace ossel_emulator {

// Merges `patch` into `stored`: objects member by member, everything else
// replaced whole; null removes the member.
void MergeObject(nlohmann::json& stored, const nlohmann::json& patch);

// ASCII lower case, as the service records some enumerated texts.
std::string LowerCase(std::string text);

}  // namespace ossel_emulator
