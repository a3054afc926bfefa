// The lines of --json output: one JSON object a line, "type" first, as
// readers scan for it, the other members in the order written.
#pragma once

#include <string>

#include "text/json_text.h"

namespace cairn_lite {

using JsonLine = nlohmann::ordered_json;

// The line's text with its line feed; text that is not UTF-8 (names, the
// tenant's messages) gets replacement characters rather than making the
// line invalid.
std::string LineText(const JsonLine& line);

// {"type":"diagnostic","severity":"error","address":..,"summary":..}
JsonLine DiagnosticLine(const std::string& address, const std::string& summary);

// plan --json's one object: "type":"plan", "format_version" and "changes"
// first, then the other members of `plan`.
JsonLine PlanLine(const Json& plan);

}  // namespace cairn_lite
