// `cairn-lite __complete WHAT`: the words the bash completion offers, one a
// line, from the configuration and the state as they are on disk. Not a
// command for people: it starts no plug-in, takes no lock and prints
// nothing but words.
#pragma once

#include "commands/commands.h"

namespace cairn_lite {

// WHAT: `targets` (resources configured or in the state), `importable`
// (configured and not in the state), `outputs` (recorded in the state) or
// `workspaces` (the store's, the default first).
int CompleteCommand(const Options& options);

}  // namespace cairn_lite
