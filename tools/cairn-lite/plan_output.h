// What a person reads: plans and state, with secrets hidden.
#pragma once

#include <string>
#include <vector>

#include "change.h"
#include "schema.h"
#include "state_store.h"

namespace cairn_lite {

struct PlanCounts {
  int add = 0;
  int change = 0;
  int destroy = 0;
};

PlanCounts CountChanges(const std::vector<Change>& changes);

// Every change with its attribute lines, then the summary line.
std::string RenderPlan(const std::vector<Change>& changes, const ProviderSchema& schema);

// The machine-readable plan, values as the plug-in planned them.
Json PlanJson(const std::vector<Change>& changes);

// The state for `show`, sensitive values hidden.
std::string RenderState(const State& state, const ProviderSchema& schema);

}  // namespace cairn_lite
