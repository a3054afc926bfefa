// Refreshing state and planning every resource through the plug-in.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "config/config.h"
#include "config/dependency_graph.h"
#include "engine/change.h"
#include "rpc/plugin.h"
#include "state/state_store.h"

namespace cairn_lite {

// The Management API requests a refresh sent, by type; unset for a type
// whose answers did not all say.
using RefreshRequests = std::map<std::string, RequestCount>;
// Adds `from` to `into`, type by type.
void AddRequests(RefreshRequests& into, const RefreshRequests& from);

struct RefreshSettings {
  // Each resource with a read of its own, never the plug-in's batch read.
  bool one_by_one = false;
  RefreshRequests* requests = nullptr;  // when given, the refresh's figures are added
};

// Reads every resource in `state`; gone ones are dropped. Errors of all
// resources are joined, each under its address. The resources of a type
// are read in one batch (split only when large), at most `parallelism`
// batches at once; a plug-in without the batch read, or
// `settings.one_by_one`, reads each resource alone, at most `parallelism`
// at once. A read that takes longer than a moment is reported on standard
// error. Once `stop` is set no new read starts and the refresh fails.
// `on_read`, when given, hears of each resource read (null when gone), under
// the refresh's lock.
using OnRead = std::function<void(const std::string& address, const StateResource* now)>;
common::Status RefreshState(Plugin& plugin, State& state, int parallelism,
                            const std::atomic<bool>* stop = nullptr, const OnRead& on_read = {},
                            const RefreshSettings& settings = {});

// Refreshes `state` as RefreshState does and plans against it at once.
// Configured resources are planned in dependency order (at most
// `parallelism` at once), so known values flow into their dependents'
// plans, each as soon as its own read is back, so the plans hide behind the
// reads' latency; then a delete for each resource only in state (with
// `destroy_all`, for every resource in state). The refresh's error comes
// first.
common::StatusOr<std::vector<Change>> RefreshAndPlan(Plugin& plugin, const Configuration& config,
                                                     const DependencyMap& deps, State& state,
                                                     bool destroy_all, int parallelism,
                                                     const std::atomic<bool>* stop = nullptr,
                                                     const RefreshSettings& settings = {});

}  // namespace cairn_lite
