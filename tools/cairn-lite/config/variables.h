// Input variables: their values from the command line, a file, the
// environment or their defaults, converted to their declared types.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "config/config.h"
#include "text/json_text.h"

namespace cairn_lite {

struct VariableInputs {
  std::vector<std::string> assignments;  // --var NAME=VALUE, in order given
  std::string file;                      // --var-file: a JSON object
};

// `value` as a variable of `type` (string, number, bool, list, map); a
// list or map given as text is read as JSON. nullopt when it does not
// convert.
std::optional<Json> ConvertVariable(const Json& value, const std::string& type);

// Fills config.variable_values: --var first, then --var-file, then the
// environment (CAIRN_VAR_NAME), then the default. An undeclared name, a
// missing value or one that does not convert is an error naming the variable.
common::Status ResolveVariables(Configuration& config, const VariableInputs& inputs);

// Fills config.variable_values from `saved`, the values a saved plan was
// made with. A value given anyway (--var, --var-file, the environment) must
// convert to the saved one; any other is refused, naming the variable.
common::Status UseSavedVariables(Configuration& config, const VariableInputs& inputs,
                                 const std::map<std::string, Json>& saved);

}  // namespace cairn_lite
