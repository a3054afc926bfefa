// Blocks with `count` or `for_each` become one block per instance,
// addressed TYPE.NAME[0] or TYPE.NAME["key"].
#pragma once

#include "common/status.h"
#include "config/config.h"

namespace cairn_lite {

// Evaluates each block's count or for_each (variables, locals and constants
// only: the instances must be known at plan time) and replaces the block by
// its instances, recording them in `config.instanced`. Needs the variables'
// values.
common::Status ExpandInstances(Configuration& config);

// The addresses `address` stands for: the instances of a block with count
// or for_each, else the address itself.
std::vector<std::string> InstancesOf(const Configuration& config, const std::string& address);

// The whole of an instanced block, as a reference to TYPE.NAME reads it: a
// list (count) or a map (for_each) of each instance's attributes and id.
// `known` gives an instance's value, or nullptr while nothing is known.
KnownResource InstancedValue(const InstanceGroup& group, const ResourceLookup& known);

}  // namespace cairn_lite
