// The state file (with its journal and lock) behind StatePort.
#pragma once

#include <memory>
#include <string>

#include "engine/state_port.h"
#include "state/state_lock.h"
#include "state/state_store.h"

namespace cairn_lite {

class FileState : public StatePort {
 public:
  // `lock`, when given, is held on `path`; without it Load only reads.
  FileState(std::string path, const StateLock* lock) : path_(std::move(path)), lock_(lock) {}

  common::StatusOr<State> Load() override;
  void Start(State state) override;
  std::optional<StateResource> Find(const std::string& address) const override;
  State Snapshot() const override;
  common::Status Record(const std::string& address, const std::string& type,
                        const std::string& name, const Json& protocol_state,
                        const std::vector<std::string>& depends_on) override;
  common::Status BeginCreate(const std::string& address, const std::string& type,
                             const std::string& name) override;
  common::Status SetOutputs(const Json& outputs) override;
  common::Status Save() override;

  // The store, after Start (for figures).
  const StateStore* store() const { return store_.get(); }

 private:
  std::string path_;
  const StateLock* lock_;
  std::unique_ptr<StateStore> store_;
};

}  // namespace cairn_lite
