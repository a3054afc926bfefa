// Refreshing state and planning every resource through the plug-in.
#pragma once

#include <atomic>
#include <vector>

#include "change.h"
#include "common/status.h"
#include "config.h"
#include "dependency_graph.h"
#include "plugin_client.h"
#include "state_store.h"

namespace cairn_lite {

// Reads every resource in `state` (at most `parallelism` at once); gone
// ones are dropped. Errors of all resources are joined.
// A read that takes longer than a moment is reported on standard error.
// Once `stop` is set no new read starts and the refresh fails.
common::Status RefreshState(PluginClient& plugin, State& state, int parallelism,
                            const std::atomic<bool>* stop = nullptr);

// Plans configured resources in dependency order (at most `parallelism` at
// once), so known values flow into their dependents' plans, and a delete for
// each resource only in state. With `destroy_all`, every resource in state
// is planned for deletion.
common::StatusOr<std::vector<Change>> PlanChanges(PluginClient& plugin, const Configuration& config,
                                                  const DependencyMap& deps, const State& state,
                                                  bool destroy_all, int parallelism);

}  // namespace cairn_lite
