/*
 * Works out which addresses a narrowed run covers and drops the changes to all others.
 * TargetedAddresses builds one edge map from the configuration and the state, matches the targets
 * against the known addresses and walks the edges from each match. The set it returns is what
 * KeepTargeted filters by.
 */
#include "engine/targets.h"

#include <algorithm>

#include "text/display_text.h"
#include "text/suggest.h"

namespace cairn_lite {

common::StatusOr<std::set<std::string>> TargetedAddresses(const std::vector<std::string>& targets,
                                                          const Configuration& config,
                                                          const DependencyMap& deps,
                                                          const State& state, bool destroy) {
  // Edges from both sources: a resource only in the state still orders by
  // what it recorded.
  DependencyMap needs = deps;
  for (const auto& [address, r] : state.resources) {
    // For a resource still configured, `deps` alone decides; what the state recorded for it is
    // passed over.
    if (config.Find(address) != nullptr) continue;
    needs[address].insert(r.depends_on.begin(), r.depends_on.end());
  }
  // Turned round for destroy, so that the same walk below leads from a resource to what needs it.
  const DependencyMap edges = destroy ? Dependents(needs) : needs;
  std::vector<std::string> known;
  for (const ResourceConfig& r : config.resources) known.push_back(r.address);
  for (const auto& [address, r] : state.resources) known.push_back(address);

  std::set<std::string> targeted;
  std::vector<std::string> pending;
  for (const std::string& t : targets) {
    // An address without a key selects each of its instances too.
    bool found = false;
    for (const std::string& k : known) {
      // Target `a.b` matches `a.b` and `a.b[0]` but not `a.bc`: the character after the prefix has
      // to be `[`.
      if (k == t || (k.size() > t.size() && k.compare(0, t.size(), t) == 0 && k[t.size()] == '[')) {
        pending.push_back(k);
        found = true;
      }
    }
    if (!found) {
      return common::Status::Error("--target " + Quote(t) +
                                   " is neither in the configuration nor in the state" +
                                   DidYouMean(t, known));
    }
  }
  while (!pending.empty()) {
    const std::string address = pending.back();
    pending.pop_back();
    // Doubles as the visited check: an address reached twice, or round a cycle, is expanded once,
    // so the walk ends.
    if (!targeted.insert(address).second) continue;
    auto it = edges.find(address);
    if (it == edges.end()) continue;
    for (const std::string& next : it->second) pending.push_back(next);
  }
  return targeted;
}

void KeepTargeted(std::vector<Change>& changes, const std::set<std::string>& targeted) {
  changes.erase(std::remove_if(changes.begin(), changes.end(),
                               [&](const Change& c) { return targeted.count(c.address) == 0; }),
                changes.end());
}

}  // namespace cairn_lite
