/*
 * Works out which addresses each configured block needs and puts them in an order where needs come
 * first. ConfigDependencies builds the map from the references in each body and from depends_on,
 * following locals and widening a block's address to its instances. DependencyOrder walks that map
 * depth-first and reports a cycle as an error, while Dependents turns its edges round. The map
 * holds data sources as well as resources, keyed by address.
 */
#include "config/dependency_graph.h"

#include <algorithm>
#include <functional>

#include "text/address.h"
#include "text/display_text.h"
#include "text/suggest.h"

#include "config/data_blocks.h"
#include "config/instances.h"
#include "config/references.h"

namespace cairn_lite {

namespace {

// The addresses `value` needs: resources directly, and through locals the
// resources those refer to. Variables need nothing.
common::Status Needs(const Configuration& config, const Json& value,
                     std::set<std::string>& seen_locals, std::set<std::string>& out) {
  // `seen_locals` is shared by the whole recursion for one block, while `out` gathers its
  // addresses.
  auto refs = ReferencedAddresses(value);
  if (!refs.ok()) return refs.status();
  for (const auto& a : *refs) {
    if (a.rfind("var.", 0) == 0) continue;
    if (a.rfind("local.", 0) == 0) {
      auto local = config.locals.find(a.substr(6));
      // An undeclared local adds nothing here. The insert makes each local count once per block,
      // which also ends the recursion when two locals refer to each other.
      if (local == config.locals.end() || !seen_locals.insert(a).second) continue;
      common::Status s = Needs(config, local->second, seen_locals, out);
      // Each level puts its local in front, so a bad reference two locals deep reads "local.a:
      // local.b: ...". The error kind is set by ConfigDependencies.
      if (!s.ok()) return common::Status::Error(Printable(a) + ": " + s.message());
      continue;
    }
    out.insert(a);
  }
  return common::Status();
}

}  // namespace

common::StatusOr<DependencyMap> ConfigDependencies(const Configuration& config) {
  DependencyMap deps;
  std::vector<std::string> declared;
  for (const auto& r : config.resources) declared.push_back(r.address);
  for (const auto* blocks : {&config.resources, &config.data_sources}) {
    for (const auto& r : *blocks) {
      std::set<std::string> needs, seen_locals;
      // A compacted body is parsed into this variable so that it outlives the call to Needs; an
      // ordinary body is read in place without a copy.
      const Json parsed = r.compacted ? r.Body() : Json();
      common::Status s = Needs(config, r.compacted ? parsed : r.body, seen_locals, needs);
      if (!s.ok()) {
        return common::Status::Error(PlaceOf(r) + ": " + s.message(),
                                     common::ErrorKind::kInvalidArgument);
      }
      // Ordered after, as if it referred to them.
      needs.insert(r.depends_on.begin(), r.depends_on.end());
      // A reference to a block with instances orders after each of them.
      std::set<std::string> instances;
      for (const auto& a : needs) {
        for (auto& one : InstancesOf(config, a)) instances.insert(std::move(one));
      }
      needs = std::move(instances);
      // Widening a block's address can bring in the very instance being handled, which would then
      // wait for itself. A block without base_address keeps a reference to itself, and
      // DependencyOrder reports it as the cycle "a -> a".
      if (!r.base_address.empty()) needs.erase(r.address);
      for (const auto& a : needs) {
        // Checked after the widening, so that instance addresses are looked up, and entries from
        // depends_on are held to the same rule as references.
        if (config.Find(a) || config.FindData(a)) continue;
        const std::string text = HasDataPrefix(a) ? UndeclaredText(config, a)
                                                  : "reference to undeclared resource " + Quote(a) +
                                                        DidYouMean(a, declared);
        return common::Status::Error(PlaceOf(r) + ": " + text, common::ErrorKind::kInvalidArgument);
      }
      deps[r.address] = std::move(needs);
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
    // Points at a key or set element inside `deps`, which stays put while the stack grows and
    // moves its frames.
    const std::string* node;
    std::set<std::string>::const_iterator next, end;
  };
  std::vector<Frame> stack;
  auto push = [&](const std::string& a) {
    mark[a] = 1;
    auto found = deps.find(a);
    // An address that is needed but has no entry of its own is treated as needing nothing; it
    // still gets a place in the order.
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
      // The iterator moves on before push, because push may reallocate the stack and leave `top`
      // dangling.
      const std::string& d = *top.next++;
      int m = mark[d];
      if (m == 2) continue;
      // The address is still on the stack, so the frames from it to the top form the cycle: with
      // a, b, c stacked and c needing b, the text is "b -> c -> b".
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
    // Creates the entry even when nothing depends on the address: {a: {b}} becomes {a: {}, b:
    // {a}}.
    out[a];
    for (const auto& n : needs) out[n].insert(a);
  }
  return out;
}

}  // namespace cairn_lite
