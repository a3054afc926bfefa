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

// While one lives the command only reads: the first interrupt prints
// nothing of its own, since the command's one line says that nothing was
// changed (ReadInterruptedText).
class ReadOnlyPhase {
 public:
  ReadOnlyPhase();
  ~ReadOnlyPhase();
  ReadOnlyPhase(const ReadOnlyPhase&) = delete;
  ReadOnlyPhase& operator=(const ReadOnlyPhase&) = delete;
};

// What a command that only read says when an interrupt ended it.
inline constexpr char kReadInterruptedText[] =
    "interrupted while reading the tenant; nothing was changed";

}  // namespace cairn_lite
