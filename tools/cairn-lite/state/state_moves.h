// Renaming a resource in the state: `state mv` and the configuration's
// `moved` entries.
#pragma once

#include <string>

#include "common/status.h"
#include "state/state_store.h"

namespace cairn_lite {

// Renames the resource at `from` to `to`, keeping its id and attributes,
// and points other resources' `depends_on` at the new address. Refused,
// changing nothing, when `from` is not in the state (with the closest
// address), `to` is not TYPE.NAME or is in the state already, the types
// differ, or a create of `from` is in flight.
common::Status MoveInState(State& state, const std::string& from, const std::string& to);

}  // namespace cairn_lite
