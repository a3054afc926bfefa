// `cairn-lite state list|show|mv|rm`: reading and editing the state by hand.
#pragma once

#include <functional>

#include "commands/commands.h"
#include "common/status.h"
#include "rpc/schema.h"

namespace cairn_lite {

// The served schema, fetched only by the subcommands that hide sensitive
// values.
using SchemaSource = std::function<common::StatusOr<ProviderSchema>()>;

// Runs `state` with `options.args` (SUBCOMMAND and its addresses); returns
// the exit status. Every subcommand holds the state lock; mv and rm replace
// the file atomically after copying the prior one to STATE.backup.
int RunStateCommand(const Options& options, const SchemaSource& schema);

}  // namespace cairn_lite
