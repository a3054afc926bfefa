// `cairn-lite workspace list|show|new|select|delete`: the workspaces of the
// state store, each with a state of its own.
#pragma once

#include "commands/commands.h"

namespace cairn_lite {

// Runs `workspace` with `options.args` (SUBCOMMAND and its name); returns the
// exit status. Goes through the state store only, so it needs no
// configuration file: the store's location and the folder of
// `.cairn/environment` (the configuration's) are enough.
int RunWorkspaceCommand(const Options& options);

}  // namespace cairn_lite
