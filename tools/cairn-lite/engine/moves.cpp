/*
 * Applies the configuration's renames to the loaded state one by one, stopping at the first that
 * fails with the earlier ones already made.
 */
#include "engine/moves.h"

#include "state/state_moves.h"
#include "text/display_text.h"

namespace cairn_lite {

common::StatusOr<std::vector<MovedEntry>> CarryOutMoves(const Configuration& config, State& state) {
  std::vector<MovedEntry> made;
  // Order matters: with a to b listed before b to c, a resource at a ends at c.
  for (const MovedEntry& m : config.moved) {
    const bool at_old = state.resources.count(m.from) != 0;
    if (!at_old) continue;
    if (state.resources.count(m.to) != 0) {
      return common::Status::Error("moved: both " + Quote(m.from) + " and " + Quote(m.to) +
                                   " are in the state; remove one with cairn-lite state rm");
    }
    common::Status st = MoveInState(state, m.from, m.to);
    if (!st.ok()) return common::Status::Error("moved: " + st.message());
    made.push_back(m);
  }
  return made;
}

}  // namespace cairn_lite
