/*
 * Puts a StateStore behind the StatePort calls: Load reads the state without keeping it, Start
 * builds the store from the state it is given, and the remaining methods forward to that store, so
 * they need Start first.
 */
#include "engine/file_state.h"

#include "state/state_journal.h"

namespace cairn_lite {

common::StatusOr<State> FileState::Load() { return OpenState(path_, lock_); }

void FileState::Start(State state) {
  // A second Start destroys the earlier store, so pointers got from store() before it dangle.
  store_ = std::make_unique<StateStore>(path_, std::move(state));
}

std::optional<StateResource> FileState::Find(const std::string& address) const {
  return store_->Find(address);
}

State FileState::Snapshot() const { return store_->Snapshot(); }

common::Status FileState::Record(const std::string& address, const std::string& type,
                                 const std::string& name, const Json& protocol_state,
                                 const std::vector<std::string>& depends_on) {
  return store_->Record(address, type, name, protocol_state, depends_on);
}

common::Status FileState::BeginCreate(const std::string& address, const std::string& type,
                                      const std::string& name) {
  return store_->BeginCreate(address, type, name);
}

common::Status FileState::SetOutputs(const Json& outputs) { return store_->SetOutputs(outputs); }

// Like the other forwarding calls, dereferences store_, which is null until Start.
common::Status FileState::Save() { return store_->Save(); }

}  // namespace cairn_lite
