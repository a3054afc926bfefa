/*
 * Brings the state up to date with the tenant and asks the plug-in for a plan of each resource.
 * Both functions hand a graph of addresses to WalkGraph, whose callbacks run in parallel and share
 * results and an error text under one mutex; plug-in calls are made outside that lock.
 * RefreshState edits the state it is given, while PlanChanges only reads it. In a plan, the
 * planned values of one resource are stored for its dependents to resolve their references
 * against, so the configured resources are walked by dependency and the deletions are not. Errors
 * are gathered over the whole run and returned sorted.
 */
#include "planner.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <cstdio>

#include "display_text.h"
#include "graph_walker.h"
#include "progress.h"
#include "references.h"

namespace cairn_lite {

using common::Status;

namespace {

// Errors gathered from parallel work, in a stable order.
std::string SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The comparison includes the end of the text, so the last line is taken although no newline
  // follows it; start then moves past the end and the loop stops.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Workers finish in varying order; sorting gives the same message for the same set of errors.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace

// Results are stored in `state` as they arrive, so when an error is returned, some resources may
// already be updated or dropped.
Status RefreshState(PluginClient& plugin, State& state, int parallelism,
                    const std::atomic<bool>* stop) {
  DependencyMap nodes;
  // Indexing creates a node without dependencies. Reads don't build on each other, so no order is
  // imposed on them.
  for (const auto& [address, _] : state.resources) nodes[address];
  std::mutex mu;
  std::string errors;
  // Reads are reported only when slow, on standard error so that
  // `plan --json` keeps standard output to itself.
  Progress progress(
      [](const std::string& address, const std::string& verb, std::chrono::seconds elapsed) {
        std::fprintf(stderr, "%s\n", StillText(address, verb, elapsed).c_str());
        std::fflush(stderr);
      });
  const std::size_t not_started = WalkGraph(
      nodes, parallelism,
      [&](const std::string& address) {
        StateResource current;
        {
          std::lock_guard<std::mutex> lock(mu);
          // A copy, taken under the lock, because the read below runs without it while other
          // workers may erase entries from the same map. Holding the lock during the read would
          // make the reads run one at a time.
          current = state.resources.at(address);
        }
        // The scope ends the progress entry on every return path below, failed reads included.
        ProgressScope tracked(&progress, progress.Quietly(address, "reading"));
        auto read = plugin.ReadResource(current.type, current.ProtocolState());
        std::lock_guard<std::mutex> lock(mu);
        if (!read.ok()) {
          if (!errors.empty()) errors += "\n";
          errors += Printable(address) + ": " + read.status().message();
          return false;
        }
        if (read->is_null() || !read->is_object()) {
          state.resources.erase(address);
          return true;
        }
        StateResource& r = state.resources.at(address);
        // An id or attributes missing from the answer, or of the wrong type, leave the stored
        // value as it was.
        if (read->contains("id") && (*read)["id"].is_string()) r.id = (*read)["id"];
        if (read->contains("attributes") && (*read)["attributes"].is_object()) {
          r.attributes = (*read)["attributes"];
        }
        return true;
      },
      [](const std::string&, const std::string&) {}, stop);
  if (!errors.empty()) return Status::Error(SortedLines(errors));
  // A stop that comes after the last read has started is no failure, as the state is then
  // complete. Read errors are returned ahead of this message.
  if (stop != nullptr && stop->load() && not_started > 0) {
    return Status::Error("interrupted before every resource was read; nothing was changed");
  }
  return Status();
}

// Without `destroy_all` there are two walks, one over the configured resources and one over those
// only in the state; with it, just the second runs, over the whole state. One failed plan makes
// the function return errors and no changes at all.
common::StatusOr<std::vector<Change>> PlanChanges(PluginClient& plugin, const Configuration& config,
                                                  const DependencyMap& deps, const State& state,
                                                  bool destroy_all, int parallelism) {
  std::vector<Change> changes;
  std::string errors;
  std::mutex mu;
  auto add_error = [&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    if (!errors.empty()) errors += "\n";
    errors += text;
  };
  if (!destroy_all) {
    // Only the status is used: a graph that can't be ordered is refused before the plug-in is
    // asked anything. The walk below works from the dependencies themselves.
    auto order = DependencyOrder(deps);
    if (!order.ok()) return order.status();
    // Planned in dependency order, independent resources at once, so the
    // known values of a resource flow into its dependents' plans.
    std::map<std::string, KnownResource> planned;
    // Reads `planned` without locking, so it must be called with mu held, as the call to
    // ResolveReferences does. It gives null for a resource whose own plan failed, since nothing
    // was stored for it.
    ResourceLookup lookup = [&](const std::string& address) -> const KnownResource* {
      auto it = planned.find(address);
      return it == planned.end() ? nullptr : &it->second;
    };
    DependencyMap configured;
    for (const auto& rc : config.resources) {
      auto d = deps.find(rc.address);
      // A resource without an entry in `deps` still gets a node, with no dependencies; otherwise
      // it would not be planned.
      configured[rc.address] = d == deps.end() ? std::set<std::string>{} : d->second;
    }
    WalkGraph(
        configured, parallelism,
        [&](const std::string& address) {
          const ResourceConfig* rc = config.Find(address);
          Change c;
          c.address = address;
          c.type = rc->type;
          c.name = rc->name;
          c.configured = true;
          c.depends_on.assign(configured.at(address).begin(), configured.at(address).end());
          auto in_state = state.resources.find(address);
          c.prior = in_state == state.resources.end() ? Json() : in_state->second.ProtocolState();
          // Declared with a placeholder value so that the result can be assigned inside the locked
          // block and outlive it.
          common::StatusOr<ResolvedConfig> resolved = ResolvedConfig{};
          {
            std::lock_guard<std::mutex> lock(mu);
            resolved = ResolveReferences(rc->body, lookup);
          }
          if (!resolved.ok()) {
            add_error("resource." + Printable(address) + ": " + resolved.status().message());
            return true;  // dependents plan on with unknown values, as one run reports all
          }
          auto plan =
              plugin.PlanResourceChange(rc->type, c.prior, resolved->config, resolved->unknown);
          if (!plan.ok()) {
            add_error(Printable(address) + ": " + plan.status().message());
            // The walk goes on after a failed plan too, so that one run reports the errors of
            // other resources as well.
            return true;
          }
          c.action = plan->action;
          c.planned = plan->planned_state;
          c.unknown = plan->unknown;
          c.requires_replace = plan->requires_replace;
          c.config = std::move(resolved->config);
          c.config_unknown = std::move(resolved->unknown);
          std::lock_guard<std::mutex> lock(mu);
          // Must come before the move of `c` on the next statement, which would leave nothing to
          // copy. Dependents see an empty object in place of a null planned state.
          planned[address] =
              KnownResource{c.planned.is_null() ? Json::object() : c.planned, c.unknown};
          changes.push_back(std::move(c));
          return true;
        },
        [](const std::string&, const std::string&) {});
  }
  DependencyMap leaving;  // in state only: planned for deletion, all at once
  for (const auto& [address, r] : state.resources) {
    if (destroy_all || !config.Find(address)) leaving[address];
  }
  WalkGraph(
      leaving, parallelism,
      [&](const std::string& address) {
        const StateResource& r = state.resources.at(address);
        Change c;
        c.address = address;
        c.type = r.type;
        c.name = r.name;
        c.prior = r.ProtocolState();
        // Taken from the state, as the configuration may no longer hold this resource.
        c.depends_on = r.depends_on;
        // A null configuration says that no object is wanted, which asks for a deletion; there are
        // no unknown paths to pass.
        auto plan = plugin.PlanResourceChange(r.type, c.prior, Json(), Json::array());
        if (!plan.ok()) {
          add_error(Printable(address) + ": " + plan.status().message());
          return true;
        }
        c.action = plan->action;
        c.planned = plan->planned_state;
        std::lock_guard<std::mutex> lock(mu);
        changes.push_back(std::move(c));
        return true;
      },
      [](const std::string&, const std::string&) {});
  if (!errors.empty()) return Status::Error(SortedLines(errors));
  // Changes were added in the order the workers finished, so sorting by address makes the result
  // repeatable.
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.address < b.address; });
  return changes;
}

}  // namespace cairn_lite
