// Type constraints of variables, written as text: "list(string)",
// "map(object({url = string}))".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "text/json_text.h"

namespace cairn_lite::expr {

struct TypeConstraint {
  enum class Kind { kString, kNumber, kBool, kAny, kList, kSet, kMap, kObject, kTuple };
  Kind kind = Kind::kAny;
  std::vector<TypeConstraint> elements;              // list, set, map: one; tuple: each
  std::map<std::string, TypeConstraint> attributes;  // object
};

// nullopt with `error` set when the text is not a type.
std::optional<TypeConstraint> ParseTypeConstraint(const std::string& text, std::string& error);

std::string TypeText(const TypeConstraint& t);

// `in` converted to `type`; false with `error` naming where inside it does
// not fit. A collection given as text is read as JSON (values from the
// command line and the environment are text).
bool ConvertToType(const Json& in, const TypeConstraint& type, Json& out, std::string& error);

}  // namespace cairn_lite::expr
