// `cairn-lite state list|show|mv|rm|recover`: reading and editing the state
// by hand.
#pragma once

#include <functional>

#include "commands/commands.h"
#include "common/status.h"
#include "state/state_backend.h"
#include "state/state_store.h"

namespace cairn_lite {

// Renders resources of the state as `show` prints them, secrets hidden;
// called only by the subcommands that print values.
using StateDisplay = std::function<common::StatusOr<std::string>(const State&)>;

// Runs `state` with `options.args` (SUBCOMMAND and its addresses); returns
// the exit status. Every subcommand holds the state lock and folds a killed
// run's journal first; mv and rm replace the file atomically after copying
// the prior one to STATE.backup; recover --from-journal folds a damaged
// journal's readable records.
// `pull` prints the stored state; `push FILE` replaces it with FILE's,
// refused for another lineage or an older serial unless --force.
int RunStateCommand(const Options& options, const StateDisplay& display);

// Where the command's state is kept, as its options say.
BackendSettings StoreSettings(const Options& options);

}  // namespace cairn_lite
