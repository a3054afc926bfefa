// Carrying out planned changes in dependency order, in parallel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "engine/change.h"
#include "engine/state_port.h"
#include "rpc/plugin.h"

namespace cairn_lite {

class ApplyOutput;

struct ApplyResult {
  int added = 0;
  int changed = 0;
  int destroyed = 0;
  std::vector<std::string> errors;   // one line each
  std::vector<std::string> failed;   // addresses, each once
  std::vector<std::string> skipped;  // addresses, because something they need failed
  std::size_t interrupted = 0;       // resources not started after an interrupt
  // Failed creates: address, then the plug-in's message (as in `errors`).
  std::vector<std::pair<std::string, std::string>> failed_creates;
};

struct ApplyOptions {
  const std::atomic<bool>* stop = nullptr;  // once set, nothing new starts
  std::chrono::steady_clock::duration progress_every = std::chrono::seconds(10);
};

// Applies `changes` with at most `parallelism` resources at once. A
// resource waits for what it references; a removed resource waits for the
// resources that referenced it. A resource keeps the plan it got before the
// apply unless values it waited for are known now, then it is planned again;
// a replace runs as delete, then a create planned on its own. A create is
// noted in the state before it is sent (see StatePort::BeginCreate).
// Dependents of a failed resource are skipped, the rest goes on. The state
// is saved after every resource that finishes.
// Every start, finish, failure, skip and long-running operation is told to
// `output` as it happens.
ApplyResult ApplyChanges(Plugin& plugin, const Configuration& config,
                         const std::vector<Change>& changes, StatePort& store, int parallelism,
                         ApplyOutput& output, const ApplyOptions& options = {});

// "interrupted: N resource(s) not started; ..."
std::string InterruptedMessage(std::size_t not_started);

}  // namespace cairn_lite
