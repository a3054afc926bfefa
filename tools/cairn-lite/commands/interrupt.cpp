/*
 * Turns SIGINT and SIGTERM into a flag that running work can poll. The handler and the rest of the
 * program share two lock-free atomics and nothing else.
 */
#include "commands/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace cairn_lite {
namespace {

std::atomic<bool> requested{false};
// A count rather than a flag, so phases may nest or overlap and the handler stays quiet until the
// last one ends.
std::atomic<int> read_only_phases{0};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

void Write(const char* text) {
  // Only async-signal-safe calls here.
  ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

void OnSignal(int) {
  // exchange sets the flag and returns its old value in one step, so two signals cannot both pass
  // as the first.
  if (requested.exchange(true)) {
    Write(
        "\nInterrupted again: stopping now. The state file holds every resource that "
        "finished.\n");
    ::_exit(1);
  }
  // Reads end at once and the command says so itself, in one line.
  if (read_only_phases.load() > 0) return;
  Write(
      "\nInterrupt received: no new operations start; waiting for those in progress to "
      "finish. Interrupt again to stop at once.\n");
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

const std::atomic<bool>& InterruptRequested() { return requested; }

ReadOnlyPhase::ReadOnlyPhase() { ++read_only_phases; }
ReadOnlyPhase::~ReadOnlyPhase() { --read_only_phases; }

}  // namespace cairn_lite
