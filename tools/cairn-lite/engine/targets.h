// --target: narrowing a plan to some resources and what they need.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "config/config.h"
#include "config/dependency_graph.h"
#include "engine/change.h"
#include "state/state_store.h"

namespace cairn_lite {

// The targets and, for plan and apply, everything they depend on
// (references in the configuration, `depends_on` in the state); for
// destroy, everything that depends on them. A target that is neither
// configured nor in the state is an error naming the closest address.
common::StatusOr<std::set<std::string>> TargetedAddresses(const std::vector<std::string>& targets,
                                                          const Configuration& config,
                                                          const DependencyMap& deps,
                                                          const State& state, bool destroy);

// Drops the changes outside `targeted`; what is left is applied as usual.
void KeepTargeted(std::vector<Change>& changes, const std::set<std::string>& targeted);

}  // namespace cairn_lite
