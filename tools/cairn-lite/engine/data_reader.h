// Data sources: read through the plug-in at plan time in dependency order,
// or during the apply when an argument waits for a value not known yet.
// Their values are kept in the state beside the resources (mode "data") and
// never change the tenant.
#pragma once

#include <set>
#include <string>

#include "common/status.h"
#include "config/config.h"
#include "config/dependency_graph.h"
#include "config/references.h"
#include "engine/change.h"
#include "rpc/plugin.h"
#include "state/state_store.h"

namespace cairn_lite {

// The change that reads the configured data source `dc`, whose arguments
// are `resolved`: read now when every argument is known and nothing it
// depends on changes in this apply (an error names the data source), else
// left for the apply, with none of its values known.
common::StatusOr<Change> PlanDataSource(Plugin& plugin, const ResourceConfig& dc,
                                        const ResolvedConfig& resolved,
                                        const std::set<std::string>& depends_on,
                                        bool depends_on_changes);

// What references to a planned data source see: all of its values, or none
// while it waits for the apply.
KnownResource KnownOf(const Change& data);

// The change that drops a data source's entry from the state (its block left
// the configuration, or destroy): no plug-in call.
Change ForgetDataSource(const StateResource& entry);

// True when the change reads during the apply, not at plan time.
bool ReadsDuringApply(const Change& data);

// `refresh`: reads again every configured data source whose arguments are
// known from `state`, in dependency order, into `state`. Those that wait for
// a resource not in the state keep their entry. Errors name the data source.
common::Status RefreshDataSources(Plugin& plugin, const Configuration& config,
                                  const DependencyMap& deps, State& state);

}  // namespace cairn_lite
