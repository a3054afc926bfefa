// Values of several lines for a person: lists and maps that hold other
// lists and maps, indented level by level as plans show blocks.
#pragma once

#include <cstddef>
#include <string>

#include "text/json_text.h"

namespace cairn_lite {

// Spaces per level of nesting, the plan's.
inline constexpr std::size_t kValueIndent = 4;

// `value` as it follows "NAME = " on a line indented `depth` levels: a text
// quoted and escaped, a list of plain values on that one line, and anything
// nested one element or entry a line, each level indented one step more,
// map keys quoted and followed by `assign` (" = " or ": ").
std::string IndentedValue(const Json& value, std::size_t depth, const std::string& assign);

// The value as JSON that is safe on a terminal: C0 controls are escaped by
// the JSON encoding already, DEL and the C1 controls are written as \u
// escapes too, and bytes that are not UTF-8 as U+FFFD. Indented by `indent`
// spaces, or on one line when it is negative.
std::string TerminalJson(const Json& value, int indent);

}  // namespace cairn_lite
