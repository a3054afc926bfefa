/*
 * Renames one resource in an in-memory State. The checks run before the first change, so a refusal
 * leaves the state untouched. After them the entry is stored again under its new key and the other
 * entries' references follow; nothing is written to disk here.
 */
#include "state/state_moves.h"

#include <vector>

#include "text/address.h"
#include "text/display_text.h"
#include "text/suggest.h"

namespace cairn_lite {

using common::Status;

Status MoveInState(State& state, const std::string& from, const std::string& to) {
  const auto target = Address::Parse(to);
  if (!target || target->IsData()) {
    return Status::Error("not a resource address: " + Quote(to) +
                         " (expected TYPE.NAME or TYPE.NAME[KEY])");
  }
  auto it = state.resources.find(from);
  if (it == state.resources.end()) {
    std::vector<std::string> addresses;
    for (const auto& [address, r] : state.resources) addresses.push_back(address);
    return Status::Error("no resource " + Quote(from) + " in the state" +
                         DidYouMean(from, addresses));
  }
  const std::string why = "cannot move " + Quote(from) + " to " + Quote(to) + ": ";
  if (state.resources.count(to) != 0)
    return Status::Error(why + Quote(to) + " is already in the state");
  if (target->type != it->second.type) {
    return Status::Error(why + "the types differ (" + Quote(it->second.type) + " and " +
                         Quote(target->type) + ")");
  }
  if (state.creates_in_flight.count(from) != 0) {
    return Status::Error(why + "a create of it was started and never recorded; run apply first");
  }
  // Copied out before the erase, which invalidates `it`. The map key, `address` and `name` have to
  // change together, because ParseResourceEntry refuses an entry where they disagree.
  StateResource moved = it->second;
  state.resources.erase(it);
  moved.address = to;
  moved.name = target->name;
  state.resources.emplace(to, std::move(moved));
  // A dependency left on the old address would name an entry that is no longer there.
  for (auto& [address, r] : state.resources) {
    for (std::string& d : r.depends_on) {
      if (d == from) d = to;
    }
  }
  return Status();
}

}  // namespace cairn_lite
