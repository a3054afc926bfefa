// What apply and destroy tell while they run. The applier and the commands
// report through it; output/apply_output.h makes the one for a person and
// the one for a program. Calls may come from several threads at once.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "engine/applier.h"
#include "engine/change.h"
#include "rpc/schema.h"
#include "state/state_store.h"

namespace cairn_lite {

class ApplyOutput {
 public:
  virtual ~ApplyOutput() = default;

  // Before anything is applied: what the refresh found changed in the
  // tenant (`before_refresh` against `after_refresh`) and the plan.
  virtual void Plan(const std::vector<Change>& changes, const ProviderSchema& schema,
                    const State& before_refresh, const State& after_refresh) = 0;

  // `action` is the operation: create, update or delete (a replace is a
  // delete, then a create). `id` is empty when there is none yet.
  virtual void Started(const std::string& address, PlanAction action, const std::string& id) = 0;
  virtual void StillRunning(const std::string& address, PlanAction action,
                            std::chrono::seconds elapsed) = 0;
  virtual void Completed(const std::string& address, PlanAction action, const std::string& id,
                         double elapsed_seconds) = 0;
  virtual void Errored(const std::string& address, PlanAction action, const std::string& error) = 0;
  virtual void Skipped(const std::string& address, const std::string& cause) = 0;

  // The run is over: the totals (the errors themselves go to standard
  // error, from the caller).
  virtual void Finished(const ApplyResult& result, bool destroy) = 0;
  // The command stopped before applying anything.
  virtual void Failed(const std::string& message) = 0;
};

}  // namespace cairn_lite
