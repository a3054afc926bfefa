// Ctrl-C: the first SIGINT or SIGTERM stops new work and lets what runs
// finish (the state is saved and the lock released as usual); a second one
// ends the process at once. The state file stays valid either way, since it
// is only ever replaced whole.
#pragma once

#include <atomic>

namespace cairn_lite {

void InstallInterruptHandlers();

// Set by the first signal; work not yet started must not start.
const std::atomic<bool>& InterruptRequested();

}  // namespace cairn_lite
