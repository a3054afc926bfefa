/*
 * Sorts a JSON value by its kind: null, false, 0.0 and [] count as unset, while "0" and [null] do
 * not.
 */
#include "engine/unset_value.h"

#include <string>

namespace cairn_lite {

bool PlansAsUnset(const Json& value) {
  return value.is_null() || (value.is_string() && value.get<std::string>().empty()) ||
         ((value.is_array() || value.is_object()) && value.empty()) ||
         (value.is_boolean() && !value.get<bool>()) ||
         (value.is_number() && value.get<double>() == 0);
}

}  // namespace cairn_lite
