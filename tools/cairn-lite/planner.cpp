#include "planner.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <cstdio>

#include "graph_walker.h"
#include "progress.h"
#include "references.h"

namespace cairn_lite {

using common::Status;

Status RefreshState(PluginClient& plugin, State& state, int parallelism,
                    const std::atomic<bool>* stop) {
  DependencyMap nodes;
  for (const auto& [address, _] : state.resources) nodes[address];
  std::mutex mu;
  std::string errors;
  // Reads are reported only when slow, on standard error so that
  // `plan --json` keeps standard output to itself.
  Progress progress([](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  });
  const std::size_t not_started = WalkGraph(
      nodes, parallelism,
      [&](const std::string& address) {
        StateResource current;
        {
          std::lock_guard<std::mutex> lock(mu);
          current = state.resources.at(address);
        }
        ProgressScope tracked(&progress, progress.Quietly(address, "reading"));
        auto read = plugin.ReadResource(current.type, current.ProtocolState());
        std::lock_guard<std::mutex> lock(mu);
        if (!read.ok()) {
          if (!errors.empty()) errors += "\n";
          errors += address + ": " + read.status().message();
          return false;
        }
        if (read->is_null() || !read->is_object()) {
          state.resources.erase(address);
          return true;
        }
        StateResource& r = state.resources.at(address);
        if (read->contains("id") && (*read)["id"].is_string()) r.id = (*read)["id"];
        if (read->contains("attributes") && (*read)["attributes"].is_object()) {
          r.attributes = (*read)["attributes"];
        }
        return true;
      },
      [](const std::string&, const std::string&) {}, stop);
  if (!errors.empty()) return Status::Error(errors);
  if (stop != nullptr && stop->load() && not_started > 0) {
    return Status::Error("interrupted before every resource was read; nothing was changed");
  }
  return Status();
}

common::StatusOr<std::vector<Change>> PlanChanges(PluginClient& plugin, const Configuration& config,
                                                  const DependencyMap& deps, const State& state,
                                                  bool destroy_all) {
  std::vector<Change> changes;
  std::string errors;
  auto add_error = [&](const std::string& text) {
    if (!errors.empty()) errors += "\n";
    errors += text;
  };
  if (!destroy_all) {
    auto order = DependencyOrder(deps);
    if (!order.ok()) return order.status();
    std::map<std::string, KnownResource> planned;
    ResourceLookup lookup = [&](const std::string& address) -> const KnownResource* {
      auto it = planned.find(address);
      return it == planned.end() ? nullptr : &it->second;
    };
    for (const auto& address : *order) {
      const ResourceConfig* rc = config.Find(address);
      if (!rc) continue;
      Change c;
      c.address = address;
      c.type = rc->type;
      c.name = rc->name;
      c.configured = true;
      auto d = deps.find(address);
      if (d != deps.end()) c.depends_on.assign(d->second.begin(), d->second.end());
      auto in_state = state.resources.find(address);
      c.prior = in_state == state.resources.end() ? Json() : in_state->second.ProtocolState();
      auto resolved = ResolveReferences(rc->body, lookup);
      if (!resolved.ok()) {
        add_error("resource." + address + ": " + resolved.status().message());
        continue;
      }
      auto plan = plugin.PlanResourceChange(rc->type, c.prior, resolved->config, resolved->unknown);
      if (!plan.ok()) {
        add_error(address + ": " + plan.status().message());
        continue;
      }
      c.action = plan->action;
      c.planned = plan->planned_state;
      c.unknown = plan->unknown;
      c.requires_replace = plan->requires_replace;
      planned[address] = KnownResource{c.planned.is_null() ? Json::object() : c.planned, c.unknown};
      changes.push_back(std::move(c));
    }
  }
  for (const auto& [address, r] : state.resources) {
    if (!destroy_all && config.Find(address)) continue;
    Change c;
    c.address = address;
    c.type = r.type;
    c.name = r.name;
    c.prior = r.ProtocolState();
    c.depends_on = r.depends_on;
    auto plan = plugin.PlanResourceChange(r.type, c.prior, Json(), Json::array());
    if (!plan.ok()) {
      add_error(address + ": " + plan.status().message());
      continue;
    }
    c.action = plan->action;
    c.planned = plan->planned_state;
    changes.push_back(std::move(c));
  }
  if (!errors.empty()) return Status::Error(errors);
  std::sort(changes.begin(), changes.end(),
            [](const Change& a, const Change& b) { return a.address < b.address; });
  return changes;
}

}  // namespace cairn_lite
