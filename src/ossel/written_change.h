// What a tenant singleton sends: the members the configuration writes whose
// planned value is new. Leaving a member out keeps the tenant's value, while
// a false or "" that is written counts like any other value.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/resource_data.h"

namespace ossel {

// Whether the member at `path` (dotted, "colors.0.primary") goes out: the
// configuration writes it, and it is new (a create) or its value changed.
bool SendsWritten(const framework::ResourceData& d, const std::string& path);

// The planned value at `path` when it goes out, as the member's type.
std::optional<std::string> WrittenText(const framework::ResourceData& d, const std::string& path);
std::optional<bool> WrittenBool(const framework::ResourceData& d, const std::string& path);

// Whether the configuration writes the member at `path` at all.
bool IsWritten(const framework::ResourceData& d, const std::string& path);

}  // namespace ossel
