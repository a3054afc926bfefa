// The engine's entry point: what plan, apply, destroy, refresh and import
// decide, given a checked configuration, the place the state is kept and a
// plug-in. What the run has to tell goes to RunEvents (warnings) and, for
// an apply, to an ApplyOutput; the commands choose the printers.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "config/config.h"
#include "config/dependency_graph.h"
#include "config/resolve.h"
#include "engine/applier.h"
#include "engine/change.h"
#include "engine/planner.h"
#include "engine/state_port.h"
#include "rpc/plugin.h"

namespace cairn_lite {

enum class Operation { kPlan, kApply, kDestroy, kRefresh };

struct RunOptions {
  Operation operation = Operation::kPlan;
  int parallelism = 10;
  std::vector<std::string> targets;  // --target: only these and their closure
  bool adopt = false;                // apply --adopt
  bool create_anew = false;          // apply --create-anew
  const std::atomic<bool>* stop = nullptr;
  // The refresh reads each resource alone (CAIRN_REFRESH=single).
  bool refresh_one_by_one = false;
  // The import command a message suggests for an address, with an id or
  // the placeholder ID.
  std::function<std::string(const std::string& address, const std::string& id)> import_command;
  // Held around the phases that only read (the refresh and the plan).
  std::function<std::shared_ptr<void>()> while_reading;
};

class RunEvents {
 public:
  virtual ~RunEvents() = default;
  virtual void Warning(const std::string& text) = 0;
};

// What a run works with. The provider is configured by the run.
struct RunInputs {
  Plugin& plugin;
  const ProviderSchema& schema;
  const Configuration& config;
  const DependencyMap& deps;
  StatePort& state;
  RunEvents& events;
};

// The refreshed state, the state as loaded, and the changes planned.
struct PlanResult {
  State state;
  State unrefreshed;
  std::vector<Change> changes;
  std::vector<MovedEntry> moves;     // `moved` entries carried out on the loaded state
  RefreshRequests refresh_requests;  // what the refresh sent, by type
};

// The state as loaded, creates in flight that were recorded after all
// settled and the `moved` entries carried out, then the provider
// configured. `state` is the loaded state.
common::Status PrepareState(const RunInputs& in, State& state, std::vector<MovedEntry>& moves);

// plan, apply and destroy up to the first change: refresh and plan, the
// targets kept, creates in flight adopted (apply --adopt), then the checks
// that stop an apply before anything is sent (prevent_destroy, creates in
// flight).
common::StatusOr<PlanResult> PlanChanges(const RunInputs& in, const RunOptions& options,
                                         State loaded);

// apply and destroy after the plan was shown: the changes carried out, the
// state kept by `in.state` from here on. Failed creates of objects that
// exist get a hint how to import them.
ApplyResult ApplyPlanned(const RunInputs& in, const RunOptions& options, PlanResult& planned,
                         ApplyOutput& output, common::Status& saved);

// apply PLANFILE: the saved changes against `state`, as loaded and
// prepared; the creates in flight are checked as a plain apply checks them.
common::Status CheckSavedChanges(const RunInputs& in, const RunOptions& options, const State& state,
                                 const std::vector<Change>& changes);
// Forgets the creates in flight an apply does not create again.
void ForgetCreatesNotRetried(const Configuration& config, bool create_anew, State& state);

// The creates in flight that will make `apply FILE` refuse a saved plan.
std::vector<std::string> InFlightCreatesPlanned(const State& state,
                                                const std::vector<Change>& changes);

// refresh: `state`, as loaded, prepared as PlanChanges does, then every
// resource read again (nothing is saved).
common::Status RefreshRun(const RunInputs& in, const RunOptions& options, State& unrefreshed,
                          State& state);
// Then the data sources read again and the outputs worked out; the state is
// saved.
common::Status FinishRefresh(const RunInputs& in, State& state);

// import ADDRESS ID: the object read and recorded at the declared address.
// Returns the id recorded.
common::StatusOr<std::string> ImportRun(const RunInputs& in, State loaded,
                                        const std::string& address, const std::string& id);

// The state's form of the outputs: {"NAME": {"value": ..., "sensitive":
// bool}}; unknown outputs are left out.
Json OutputsForState(const std::map<std::string, OutputValue>& outputs);
// The outputs of each resource's value as the plan leaves it.
common::StatusOr<std::map<std::string, OutputValue>> PlannedOutputs(
    const Configuration& config, const ProviderSchema& schema, const std::vector<Change>& changes);
// The outputs of the resources `recorded` finds by address.
using RecordedOf = std::function<std::optional<StateResource>(const std::string& address)>;
common::StatusOr<std::map<std::string, OutputValue>> StateOutputs(const Configuration& config,
                                                                  const ProviderSchema& schema,
                                                                  const RecordedOf& recorded);
// The outputs of what is in `state`.
common::StatusOr<std::map<std::string, OutputValue>> StateOutputs(const Configuration& config,
                                                                  const ProviderSchema& schema,
                                                                  const State& state);
// The outputs an apply leaves: saved with the state unless `recorded`
// holds them already. Errors go to `result`.
Json FinishOutputs(const RunInputs& in, const Json& recorded, bool destroy, ApplyResult& result);

}  // namespace cairn_lite
