// The configuration's dependency graph for people: Graphviz DOT, and SVG
// through Graphviz's `dot`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "config/config.h"
#include "engine/change.h"
#include "text/json_text.h"

namespace cairn_lite {

struct ConfigGraph {
  // Address -> kind: "variable", "local", "data", "resource" or "output".
  // Addresses: var.NAME, local.NAME, data.TYPE.NAME, TYPE.NAME, output.NAME.
  std::map<std::string, std::string> nodes;
  // (needed, needing) -> true when only `depends_on` orders them, false
  // when a reference does.
  std::map<std::pair<std::string, std::string>, bool> edges;
};

// Every resource, data source, output, variable and local, with an edge for
// each reference and each `depends_on`; a reference to something not
// declared is an error naming where it is written.
common::StatusOr<ConfigGraph> BuildConfigGraph(const Configuration& config);

// What a saved plan does to one node of the graph.
struct NodePlan {
  std::optional<PlanAction> action;  // none: the plan has no entry for the node
  std::string forced_by;             // replace: the attributes forcing it, as the plan names them
  std::string moved_from;
  bool read_during_apply = false;
  std::vector<std::string> depends_on;  // for a node only the plan knows (a delete)
};
using GraphPlan = std::map<std::string, NodePlan>;

// The plan's actions by node address. `output_changes` is the output
// changes' JSON (name -> {"action", ...}).
GraphPlan GraphPlanFrom(const std::vector<Change>& changes, const std::vector<MovedEntry>& moves,
                        const Json& output_changes);

// The graph in DOT, the same bytes for the same graph and plan. With a
// plan, each node is coloured by its action (with a legend), a replacement
// names what forces it, nodes without change are dimmed, and what the plan
// deletes but the configuration no longer declares is drawn too.
std::string GraphDot(const ConfigGraph& graph, const GraphPlan* plan = nullptr);

// The DOT rendered by Graphviz's `dot -Tsvg`, found on PATH. A missing
// `dot` is an error naming the package that brings it.
common::StatusOr<std::string> DotToSvg(const std::string& dot);

// Said when `dot` cannot be found.
inline constexpr char kGraphvizMissing[] =
    "Graphviz's dot was not found on PATH; install it (Debian package graphviz)";

}  // namespace cairn_lite
