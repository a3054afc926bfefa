// Values given as text where a bool or number is asked for, and numbers or
// bools given for a text, turned into what the schema asks for.
#pragma once

#include <optional>
#include <string>

#include "rpc/schema.h"
#include "text/json_text.h"

namespace cairn_lite {

// `value` as the scalar kind (string, bool, int, float, number) when it
// converts: "true"/"false" for a bool, decimal text for a number, the
// canonical text of a number or bool for a string; nullopt otherwise.
std::optional<Json> ConvertScalar(const Json& value, const std::string& kind);

// Converts every value of `attributes` that the schema asks to be another
// kind, inside blocks, lists, sets and maps by their element kinds. What
// does not convert stays as it is, for validation to name.
void ConvertToSchema(Json& attributes, const BlockSchema& schema);

}  // namespace cairn_lite
