/*
 * Renames a resource inside a State in memory; writing the result to disk is left to the caller.
 * MoveInState makes all its checks before the first change, so a refusal leaves the state as it
 * was.
 */
#include "state/state_moves.h"

#include <vector>

#include "text/display_text.h"
#include "text/suggest.h"

namespace cairn_lite {

using common::Status;

namespace {

// Accepts exactly one dot with text on both sides: "disk.main" gives "disk" and "main", while
// "disk.", ".main" and "data.disk.main" fail. The outputs are set only on success.
bool SplitTypeName(const std::string& address, std::string& type, std::string& name) {
  auto dot = address.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == address.size()) return false;
  if (address.find('.', dot + 1) != std::string::npos) return false;
  type = address.substr(0, dot);
  name = address.substr(dot + 1);
  return true;
}

}  // namespace

Status MoveInState(State& state, const std::string& from, const std::string& to) {
  std::string to_type, to_name;
  if (!SplitTypeName(to, to_type, to_name)) {
    return Status::Error("not a resource address: " + Quote(to) + " (expected TYPE.NAME)");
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
  if (to_type != it->second.type) {
    return Status::Error(why + "the types differ (" + Quote(it->second.type) + " and " +
                         Quote(to_type) + ")");
  }
  // The record of that create is filed under the old address, and renaming the resource would part
  // the two.
  if (state.creates_in_flight.count(from) != 0) {
    return Status::Error(why + "a create of it was started and never recorded; run apply first");
  }
  // Copied before the erase, which invalidates `it`. Address, name and map key must change
  // together, because ParseResourceEntry rejects an entry whose address does not match its type
  // and name.
  StateResource moved = it->second;
  state.resources.erase(it);
  moved.address = to;
  moved.name = to_name;
  state.resources.emplace(to, std::move(moved));
  for (auto& [address, r] : state.resources) {
    for (std::string& d : r.depends_on) {
      if (d == from) d = to;
    }
  }
  return Status();
}

}  // namespace cairn_lite
