#include "config/dependency_graph.h"

#include <algorithm>
#include <functional>

#include "text/display_text.h"

#include "config/data_blocks.h"
#include "config/references.h"

namespace cairn_lite {

common::StatusOr<DependencyMap> ConfigDependencies(const Configuration& config) {
  DependencyMap deps;
  for (const auto* declared : {&config.resources, &config.data_sources}) {
    for (const auto& r : *declared) {
      auto refs = ReferencedAddresses(r.body);
      if (!refs.ok()) {
        return common::Status::Error(PlaceOf(r) + ": " + refs.status().message(),
                                     common::ErrorKind::kInvalidArgument);
      }
      for (const auto& a : *refs) {
        if (!config.Find(a) && !config.FindData(a)) {
          return common::Status::Error(PlaceOf(r) + ": " + UndeclaredText(config, a),
                                       common::ErrorKind::kInvalidArgument);
        }
      }
      deps[r.address] = std::move(*refs);
    }
  }
  return deps;
}

common::StatusOr<std::vector<std::string>> DependencyOrder(const DependencyMap& deps) {
  // Depth-first with an explicit stack: a long chain of references must not
  // exhaust the call stack.
  static const std::set<std::string> kNone;
  std::vector<std::string> order;
  std::map<std::string, int> mark;  // 1 visiting, 2 done
  struct Frame {
    const std::string* node;
    std::set<std::string>::const_iterator next, end;
  };
  std::vector<Frame> stack;
  auto push = [&](const std::string& a) {
    mark[a] = 1;
    auto found = deps.find(a);
    const auto& needs = found == deps.end() ? kNone : found->second;
    stack.push_back(Frame{&a, needs.begin(), needs.end()});
  };
  for (const auto& [root, _] : deps) {
    if (mark[root] == 2) continue;
    push(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.end) {
        mark[*top.node] = 2;
        order.push_back(*top.node);
        stack.pop_back();
        continue;
      }
      const std::string& d = *top.next++;
      int m = mark[d];
      if (m == 2) continue;
      if (m == 1) {
        std::string cycle;
        auto it =
            std::find_if(stack.begin(), stack.end(), [&](const Frame& f) { return *f.node == d; });
        for (; it != stack.end(); ++it) cycle += Printable(*it->node) + " -> ";
        cycle += Printable(d);
        return common::Status::Error("dependency cycle: " + cycle,
                                     common::ErrorKind::kInvalidArgument);
      }
      push(d);
    }
  }
  return order;
}

DependencyMap Dependents(const DependencyMap& deps) {
  DependencyMap out;
  for (const auto& [a, needs] : deps) {
    out[a];
    for (const auto& n : needs) out[n].insert(a);
  }
  return out;
}

}  // namespace cairn_lite
