// Runs work over a dependency graph with at most N items at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "config/dependency_graph.h"

namespace cairn_lite {

// `deps` maps every node to the nodes it waits for (unknown ones are
// ignored). `work` returns false on failure; every node that depends on a
// failed or skipped node is not run and is passed to `skipped` with the
// node it waited for. Independent nodes go on. Once `stop` is set no node
// starts; those in progress finish. Returns how many nodes never started.
std::size_t WalkGraph(const DependencyMap& deps, int parallelism,
                      const std::function<bool(const std::string&)>& work,
                      const std::function<void(const std::string&, const std::string&)>& skipped,
                      const std::atomic<bool>* stop = nullptr);

}  // namespace cairn_lite
