// What apply and destroy tell while they run: lines for a person, or one
// JSON object per line for a program (--json). Calls may come from several
// threads at once; each line is written whole.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "applier.h"
#include "change.h"
#include "plan_output.h"
#include "schema.h"
#include "state_store.h"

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
  virtual void Started(const std::string& address, const std::string& action,
                       const std::string& id) = 0;
  virtual void StillRunning(const std::string& address, const std::string& action,
                            std::chrono::seconds elapsed) = 0;
  virtual void Completed(const std::string& address, const std::string& action,
                         const std::string& id, double elapsed_seconds) = 0;
  virtual void Errored(const std::string& address, const std::string& action,
                       const std::string& error) = 0;
  virtual void Skipped(const std::string& address, const std::string& cause) = 0;

  // The run is over: the totals (the errors themselves go to standard
  // error, from the caller).
  virtual void Finished(const ApplyResult& result, bool destroy) = 0;
  // The command stopped before applying anything.
  virtual void Failed(const std::string& message) = 0;
};

// The text on standard output that a person reads.
std::unique_ptr<ApplyOutput> NewHumanApplyOutput(const RenderStyle& style);

// One JSON object per line on standard output, nothing else there. No
// attribute value is written, so no sensitive one can be.
std::unique_ptr<ApplyOutput> NewJsonApplyOutput();

}  // namespace cairn_lite
