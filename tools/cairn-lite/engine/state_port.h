// What the engine needs of the place the state is kept: the state as it
// stands, then, once a run starts changing things, each finished resource
// recorded as it finishes. engine/held_state_port.h keeps it in a state store.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "state/state_store.h"
#include "text/json_text.h"

namespace cairn_lite {

class StatePort {
 public:
  virtual ~StatePort() = default;

  // The state as it stands, what a killed run left folded in.
  virtual common::StatusOr<State> Load() = 0;
  // From here on the port holds the one copy of the state, `state`.
  virtual void Start(State state) = 0;

  // After Start. Every change is durable before it returns.
  virtual std::optional<StateResource> Find(const std::string& address) const = 0;
  virtual State Snapshot() const = 0;
  // Records `protocol_state` ({"id","attributes"}) at the address, or removes
  // the resource when it is null, and clears a create in flight there.
  virtual common::Status Record(const std::string& address, const std::string& type,
                                const std::string& name, const Json& protocol_state,
                                const std::vector<std::string>& depends_on) = 0;
  // Records each as Record does; a status each. A port may make them
  // durable together.
  virtual std::vector<common::Status> RecordAll(const std::vector<Recording>& records) {
    std::vector<common::Status> out;
    out.reserve(records.size());
    for (const auto& r : records) {
      out.push_back(Record(r.address, r.type, r.name, r.protocol_state, r.depends_on));
    }
    return out;
  }
  // Notes that a create of `address` starts.
  virtual common::Status BeginCreate(const std::string& address, const std::string& type,
                                     const std::string& name) = 0;
  virtual common::Status SetOutputs(const Json& outputs) = 0;
  // Writes the whole state.
  virtual common::Status Save() = 0;
};

}  // namespace cairn_lite
