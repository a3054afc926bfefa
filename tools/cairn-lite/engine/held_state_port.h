// A state store (state/state_backend.h) behind StatePort: the engine's view
// of whatever keeps the state, which it reaches through the store alone and
// never by a path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/state_port.h"
#include "state/state_backend.h"
#include "state/state_store.h"

namespace cairn_lite {

class HeldStatePort : public StatePort {
 public:
  // `held`, when given, is `backend`'s state under its lock; without it
  // Load only reads and nothing can be recorded.
  HeldStatePort(const StateBackend& backend, HeldState* held) : backend_(backend), held_(held) {}

  common::StatusOr<State> Load() override;
  void Start(State state) override;
  std::optional<StateResource> Find(const std::string& address) const override;
  State Snapshot() const override;
  common::Status Record(const std::string& address, const std::string& type,
                        const std::string& name, const Json& protocol_state,
                        const std::vector<std::string>& depends_on) override;
  std::vector<common::Status> RecordAll(const std::vector<Recording>& records) override;
  common::Status BeginCreate(const std::string& address, const std::string& type,
                             const std::string& name) override;
  common::Status SetOutputs(const Json& outputs) override;
  common::Status Save() override;

  // The recorder, after Start (for figures).
  const StateRecorder* recorder() const { return recorder_.get(); }

 private:
  common::Status Unlocked() const;

  const StateBackend& backend_;
  HeldState* held_;
  std::unique_ptr<StateRecorder> recorder_;
};

}  // namespace cairn_lite
