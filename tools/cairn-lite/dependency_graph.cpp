/*
 * Builds and orders the graph of references between resources, held as a map from an address to
 * the addresses it needs. ConfigDependencies fills it and refuses undeclared targets,
 * DependencyOrder lists dependencies before what needs them, and Dependents turns the edges round.
 */
#include "dependency_graph.h"

#include <algorithm>
#include <functional>

#include "references.h"

namespace cairn_lite {

common::StatusOr<DependencyMap> ConfigDependencies(const Configuration& config) {
  DependencyMap deps;
  for (const auto& r : config.resources) {
    auto refs = ReferencedAddresses(r.body);
    if (!refs.ok()) {
      return common::Status::Error("resource." + r.address + ": " + refs.status().message(),
                                   common::ErrorKind::kInvalidArgument);
    }
    for (const auto& a : *refs) {
      if (!config.Find(a)) {
        return common::Status::Error(
            "resource." + r.address + ": reference to undeclared resource \"" + a + "\"",
            common::ErrorKind::kInvalidArgument);
      }
    }
    deps[r.address] = std::move(*refs);
  }
  return deps;
}

common::StatusOr<std::vector<std::string>> DependencyOrder(const DependencyMap& deps) {
  std::vector<std::string> order;
  std::map<std::string, int> mark;  // 1 visiting, 2 done
  std::vector<std::string> stack;
  std::string cycle;
  std::function<bool(const std::string&)> visit = [&](const std::string& a) {
    if (mark[a] == 2) return true;
    // Meeting an address still being visited means the path has looped. With a needing b and b
    // needing a, the stack holds a, b and the message reads "a -> b -> a".
    if (mark[a] == 1) {
      auto it = std::find(stack.begin(), stack.end(), a);
      for (; it != stack.end(); ++it) cycle += *it + " -> ";
      cycle += a;
      return false;
    }
    mark[a] = 1;
    stack.push_back(a);
    auto found = deps.find(a);
    // An address without its own entry counts as having no dependencies and still enters the
    // order.
    if (found != deps.end()) {
      for (const auto& d : found->second) {
        if (!visit(d)) return false;
      }
    }
    stack.pop_back();
    mark[a] = 2;
    order.push_back(a);
    return true;
  };
  for (const auto& [a, _] : deps) {
    if (!visit(a)) {
      return common::Status::Error("dependency cycle: " + cycle,
                                   common::ErrorKind::kInvalidArgument);
    }
  }
  return order;
}

DependencyMap Dependents(const DependencyMap& deps) {
  DependencyMap out;
  for (const auto& [a, needs] : deps) {
    // Creates an empty entry, so an address nothing depends on is still a key: {a: {b}} gives {a:
    // {}, b: {a}}.
    out[a];
    for (const auto& n : needs) out[n].insert(a);
  }
  return out;
}

}  // namespace cairn_lite
