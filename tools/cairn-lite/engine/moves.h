// The configuration's `moved` entries, carried out on the loaded state.
#pragma once

#include <vector>

#include "common/status.h"
#include "config/config.h"
#include "state/state_store.h"

namespace cairn_lite {

// Renames in `state` each resource a `moved` entry names that is still at
// its old address, and answers those moves; an entry already carried out
// (or whose resource was never created) changes nothing. Both addresses in
// the state is an error naming the entry.
common::StatusOr<std::vector<MovedEntry>> CarryOutMoves(const Configuration& config, State& state);

}  // namespace cairn_lite
