// Ordering resources by their references.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "config/config.h"

namespace cairn_lite {

using DependencyMap = std::map<std::string, std::set<std::string>>;  // address -> what it needs

// The addresses each configured resource references; errors name a
// malformed reference or an undeclared resource.
common::StatusOr<DependencyMap> ConfigDependencies(const Configuration& config);

// Every address after all it depends on; a cycle is an error naming it.
common::StatusOr<std::vector<std::string>> DependencyOrder(const DependencyMap& deps);

// Reverses the edges: address -> the addresses that depend on it.
DependencyMap Dependents(const DependencyMap& deps);

}  // namespace cairn_lite
