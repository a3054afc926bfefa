/*
 * Forwards the engine's state calls to a recorder, which exists only once Start() has run with a
 * held state. Before that, or with no held state at all, lookups answer as if the state were empty
 * and writes return an error. Load() needs no recorder: it opens the held state, or just reads the
 * backend.
 */
#include "engine/held_state_port.h"

namespace cairn_lite {

using common::Status;

common::StatusOr<State> HeldStatePort::Load() { return held_ ? held_->Open() : backend_.Read(); }

void HeldStatePort::Start(State state) {
  // Without a held state the argument is dropped and recorder_ stays null, so later writes are
  // refused.
  if (held_) recorder_ = held_->Recorder(std::move(state));
}

Status HeldStatePort::Unlocked() const {
  return Status::Error("the state is not locked by this run; nothing can be recorded");
}

std::optional<StateResource> HeldStatePort::Find(const std::string& address) const {
  if (!recorder_) return std::nullopt;
  return recorder_->Find(address);
}

State HeldStatePort::Snapshot() const { return recorder_ ? recorder_->Snapshot() : State{}; }

Status HeldStatePort::Record(const std::string& address, const std::string& type,
                             const std::string& name, const Json& protocol_state,
                             const std::vector<std::string>& depends_on) {
  if (!recorder_) return Unlocked();
  return recorder_->Record(address, type, name, protocol_state, depends_on);
}

std::vector<Status> HeldStatePort::RecordAll(const std::vector<Recording>& records) {
  // One error per record keeps the answer as long as the request: three records give three errors.
  if (!recorder_) return std::vector<Status>(records.size(), Unlocked());
  return recorder_->RecordAll(records);
}

Status HeldStatePort::BeginCreate(const std::string& address, const std::string& type,
                                  const std::string& name) {
  if (!recorder_) return Unlocked();
  return recorder_->BeginCreate(address, type, name);
}

Status HeldStatePort::SetOutputs(const Json& outputs) {
  if (!recorder_) return Unlocked();
  return recorder_->SetOutputs(outputs);
}

Status HeldStatePort::Save() {
  if (!recorder_) return Unlocked();
  return recorder_->Save();
}

}  // namespace cairn_lite
