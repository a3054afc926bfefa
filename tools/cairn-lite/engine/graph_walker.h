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

// Called once a node's work is over: whether it succeeded.
using NodeDone = std::function<void(bool)>;

// As WalkGraph, but `start` may return before its node is done and call
// `done` later from another thread (once, and not under a lock the walker
// could need). At most `parallelism` nodes are started and not done. A
// thread with nothing to start while nodes are in flight calls `idle`,
// which runs what finishes them and returns false when it has nothing to
// wait for (the nodes in flight are being worked on by other threads).
std::size_t WalkGraphAsync(
    const DependencyMap& deps, int parallelism,
    const std::function<void(const std::string&, NodeDone)>& start,
    const std::function<bool()>& idle,
    const std::function<void(const std::string&, const std::string&)>& skipped,
    const std::atomic<bool>* stop = nullptr);

}  // namespace cairn_lite
