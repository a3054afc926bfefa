// Whether an attribute's value plans as if it were not written.
#pragma once

#include "text/json_text.h"

namespace cairn_lite {

// Null and the kind's zero value, empty lists and maps included: the
// plug-in plans them as absent (framework::values::CountsAsUnset), so the
// plan shows them as absent and export leaves them out of what it writes.
bool PlansAsUnset(const Json& value);

}  // namespace cairn_lite
