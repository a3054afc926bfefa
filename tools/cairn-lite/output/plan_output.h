// What a person reads: plans and state, with secrets hidden.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/change.h"
#include "rpc/schema.h"
#include "state/state_store.h"

namespace cairn_lite {

struct PlanCounts {
  int add = 0;
  int change = 0;
  int destroy = 0;
};

PlanCounts CountChanges(const std::vector<Change>& changes);

struct RenderStyle {
  bool color = false;  // ANSI colours for the change marks
};

// Colour only on a terminal, and never with --no-color or NO_COLOR set.
RenderStyle StyleFor(bool no_color_option, int fd);

// A legend, then every change: one "# ADDRESS will be ..." line and the
// attributes that change, nested blocks and maps attribute by attribute,
// multi-line texts as a line diff, sets as added and removed elements; then
// the summary line, which counts `moved` renames beside the changes.
std::string RenderPlan(const std::vector<Change>& changes, const ProviderSchema& schema,
                       const RenderStyle& style = {}, std::size_t moved = 0);

// What a refresh found changed in the tenant: resources gone and
// attributes that differ from `before`; empty when nothing did. Given the
// plan made from `after`, a configured attribute whose difference the
// plug-in's plan suppresses is not drift.
std::string RenderDrift(const State& before, const State& after, const ProviderSchema& schema,
                        const RenderStyle& style = {}, const std::vector<Change>& changes = {});

// In PlanJson's `changes` list: inside each block element being created, the
// settings that are unknown and that the configuration does not write are
// left out of "after", as RenderPlan leaves them out.
void LeaveOutUnwrittenUnknowns(Json& listed, const std::vector<Change>& changes,
                               const ProviderSchema& schema);

// The same drift as changes of managed resources: "update" from the recorded
// `prior` to the tenant's `planned`, or "delete" for an object gone.
std::vector<Change> DriftChanges(const State& before, const State& after,
                                 const ProviderSchema& schema, const std::vector<Change>& changes);

// The machine-readable plan, values as the plug-in planned them, with
// sensitive markers and a summary of the counts.
Json PlanJson(const std::vector<Change>& changes, const ProviderSchema& schema);

// The state for `show`, sensitive values hidden.
std::string RenderState(const State& state, const ProviderSchema& schema);

}  // namespace cairn_lite
