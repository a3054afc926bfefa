// Where states are kept: the one way the commands open, lock, record and
// replace a state, and pick the workspace it belongs to. Nothing outside
// state/ opens a state path; the commands hold a StateBackend and never
// know which kind it is.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "state/state_journal.h"
#include "state/state_store.h"
#include "text/json_text.h"

namespace cairn_lite {

// The workspace every store has, which cannot be deleted.
inline constexpr const char* kDefaultWorkspace = "default";

// Who holds a workspace's lock, for the refusal a waiting run prints. A
// store fills in what it knows; empty members are unknown.
struct LockHolder {
  std::string host;
  std::string pid;
  std::string command;
  std::string since;  // UTC, ISO 8601
};

// A file the store owns, which no command may write over (plan --out).
struct OwnedFile {
  std::string path;
  std::string what;  // "the state", "the state's journal", ...
};

// A workspace's state under its lock; the lock goes when this is released
// or destroyed.
class HeldState {
 public:
  virtual ~HeldState() = default;

  // The state as stored, with whatever a killed run left recorded folded
  // in first (durably: the next reader finds it in place). An error when
  // that record cannot be folded safely; nothing is changed then.
  virtual common::StatusOr<State> Open() = 0;
  // One run's changes to `state`, each durable when its call returns.
  virtual std::unique_ptr<StateRecorder> Recorder(State state) = 0;
  // Replaces the whole state, a copy of the prior one kept first (`state
  // mv` and `state rm`); bumps the serial.
  virtual common::Status Replace(State& state) = 0;
  // Whether a state has been stored at all.
  virtual bool Exists() const = 0;
  // Folds every readable record a damaged run left, skipping the rest
  // (`state recover --from-journal`).
  virtual common::StatusOr<JournalRecovery> Recover() = 0;
  // Lets the lock go; idempotent.
  virtual void Release() = 0;
};

class StateBackend {
 public:
  virtual ~StateBackend() = default;

  // The current workspace's state, read without the lock: what a killed
  // run recorded is applied in memory and nothing is changed.
  virtual common::StatusOr<State> Read() const = 0;
  // The stored document exactly as kept, when it alone is the state (no
  // record of a killed run waits beside it); nullopt otherwise. A missing
  // state is the empty state's document.
  virtual common::StatusOr<std::optional<std::string>> StoredDocument() const = 0;
  // Whether the current workspace has a stored state.
  virtual bool Exists() const = 0;
  // Takes the current workspace's lock, for `command` (a refusal names the
  // holder), and clears what a killed holder left half-written.
  virtual common::StatusOr<std::unique_ptr<HeldState>> Lock(const std::string& command) = 0;
  // Who holds the current workspace's lock; nullopt when nobody does.
  virtual std::optional<LockHolder> Holder() const = 0;
  // The files that hold the current workspace's state beside it; empty for
  // a store that keeps none on this machine.
  virtual std::vector<OwnedFile> OwnedFiles() const = 0;

  // Workspaces: the default first, then the others sorted.
  virtual common::StatusOr<std::vector<std::string>> Workspaces() const = 0;
  virtual std::string CurrentWorkspace() const = 0;
  // Makes an existing workspace the current one, remembered for the next run.
  virtual common::Status SelectWorkspace(const std::string& name) = 0;
  // A new, empty workspace; refused when the name is taken or not a name.
  virtual common::Status CreateWorkspace(const std::string& name) = 0;
  // Removes a workspace and its state. Refused for the default and the
  // current workspace, one whose lock is held, and, unless `force`, one
  // whose state holds resources.
  virtual common::Status DeleteWorkspace(const std::string& name, bool force) = 0;
};

// What picks and places a store: the configuration file (whose top-level
// `cairn.backend` names the kind), the --state file and the directory
// holding `.cairn/environment` (the configuration's).
struct BackendSettings {
  std::string config_path;
  std::string state_path;
  // --state was given on the command line (an error with a backend).
  bool state_given = false;
  // How long Lock waits for another holder to let go (0: refuse at once).
  long long lock_timeout_ms = 0;
};

// The store the configuration names: the local files unless its `cairn`
// block names a backend, and an error naming the backends there are when
// it names one this build lacks. A configuration that cannot be read is
// left to the configuration's own loading: the files are used.
common::StatusOr<std::unique_ptr<StateBackend>> OpenStateBackend(const BackendSettings& settings);
// The same, from the configuration's `cairn` block (null: none).
common::StatusOr<std::unique_ptr<StateBackend>> OpenStateBackend(const BackendSettings& settings,
                                                                 const Json& cairn_block);

// The local files: the --state file, its journal, lock and backup; another
// workspace's state is cairn.state.d/NAME/ beside it under the same name.
std::unique_ptr<StateBackend> NewFileStateBackend(const BackendSettings& settings);

// A workspace name: letters, digits, '-' and '_', at most 64 of them.
common::Status CheckWorkspaceName(const std::string& name);

}  // namespace cairn_lite
