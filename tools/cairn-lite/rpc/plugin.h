// What the host asks of a plug-in, as typed calls: the seam between the
// engine and the plug-in process (rpc/plugin_client.h), which tests fill
// with a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "rpc/schema.h"
#include "text/json_text.h"
#include "text/plan_action.h"

namespace cairn_lite {

struct PlanAnswer {
  PlanAction action = PlanAction::kNoOp;  // create, update, replace, delete or no-op
  Json planned_state;                     // {"id","attributes"} or null
  Json unknown = Json::array();
  Json requires_replace = Json::array();
};

struct ApplyAnswer {
  Json new_state;  // to record, also on error; null: gone
  common::Status status;
  // The plug-in's error summaries as it wrote them, for machine-readable
  // output; `status` holds them Printable. Empty when the error is the host's.
  std::string error_as_sent;
  bool sent = false;  // the request reached the plug-in
  // A well-formed answer came, which says what exists. When the request was
  // sent and this is false (no answer, or one of the wrong shape), the
  // outcome is unknown.
  bool answered = false;
  // The plug-in says its request reached the tenant and no answer came: the
  // create may have made its object although the answer is an error.
  bool outcome_unknown = false;
};

// The Management API requests a call sent, as the plug-in counts them;
// unset when its answer does not say.
using RequestCount = std::optional<std::int64_t>;

// A read of many states of one type at once.
struct BatchRead {
  // False: the plug-in does not know the call; read the states one by one.
  bool supported = true;
  // Aligned with the states asked for: each refreshed state (null when
  // gone) or that state's own error, as a single read would answer it.
  // Compact: a batch holds thousands.
  std::vector<common::StatusOr<CompactJson>> results;
  RequestCount requests;
};

// The objects of a type in the tenant.
struct ListedResources {
  std::vector<std::string> ids;
  // Aligned with `ids`, when asked for and the type's listing gives whole
  // states: each as an import then a read of its id gives it (null: gone).
  std::optional<std::vector<Json>> states;
  RequestCount requests;
};

// Run once with the answer of an ApplyResourceChangeAsync or a
// PlanResourceChangeAsync.
using ApplyDone = std::function<void(ApplyAnswer)>;
using PlanDone = std::function<void(common::StatusOr<PlanAnswer>)>;

// Calls may come from several threads at once.
class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual common::StatusOr<ProviderSchema> Schema() = 0;
  virtual common::Status ValidateProviderConfig(const Json& config, const Json& unknown) = 0;
  virtual common::Status ConfigureProvider(const Json& config) = 0;
  virtual common::Status ValidateResourceConfig(const std::string& type, const Json& config,
                                                const Json& unknown) = 0;
  virtual common::StatusOr<PlanAnswer> PlanResourceChange(const std::string& type,
                                                          const Json& prior, const Json& config,
                                                          const Json& unknown) = 0;
  virtual ApplyAnswer ApplyResourceChange(const std::string& type, const Json& prior,
                                          const Json& planned, const Json& unknown,
                                          const Json& config) = 0;
  // Sends the change and returns; `done` runs once with the answer, on the
  // thread that reads it (one in AwaitCompletions, or a call waiting for
  // its own answer), so it must not call the plug-in. This form runs the
  // call at once.
  virtual void ApplyResourceChangeAsync(const std::string& type, const Json& prior,
                                        const Json& planned, const Json& unknown,
                                        const Json& config, ApplyDone done) {
    done(ApplyResourceChange(type, prior, planned, unknown, config));
  }
  // PlanResourceChange's form of ApplyResourceChangeAsync.
  virtual void PlanResourceChangeAsync(const std::string& type, const Json& prior,
                                       const Json& config, const Json& unknown, PlanDone done) {
    done(PlanResourceChange(type, prior, config, unknown));
  }
  // Reads answers and runs the completions of asynchronous calls until one
  // ran or `most` passed. False at once when no asynchronous call is in
  // flight.
  virtual bool AwaitCompletions(std::chrono::milliseconds most) {
    (void)most;
    return false;
  }
  // The refreshed state; null when the resource is gone. `requests`, when
  // given, gets the plug-in's count of the requests the read sent.
  virtual common::StatusOr<Json> ReadResource(const std::string& type, const Json& state,
                                              RequestCount* requests = nullptr) = 0;
  // Reads `states`, {"id","attributes"} of one type each, in one call. An error of the call as a
  // whole fails it; `supported` false says the plug-in does not know the call (it is asked once).
  virtual common::StatusOr<BatchRead> ReadResources(const std::string& type,
                                                    const std::vector<CompactJson>& states) = 0;
  virtual common::StatusOr<Json> ImportResource(const std::string& type, const std::string& id) = 0;
  // The ids of every object of the type in the tenant; with `with_states`,
  // their states too where the listing gives them.
  virtual common::StatusOr<ListedResources> ListResourceIds(const std::string& type,
                                                            bool with_states) = 0;
  // The ids of the objects of the type that match `config` (see
  // find_resource_ids in docs/protocol.md).
  virtual common::StatusOr<std::vector<std::string>> FindResourceIds(const std::string& type,
                                                                     const Json& config) = 0;

  // Data sources (protocol 1.4): checks a data source's arguments without
  // contacting the tenant, and reads one (`config` has no unknown values).
  virtual common::Status ValidateDataSourceConfig(const std::string& type, const Json& config,
                                                  const Json& unknown) = 0;
  // {"id","attributes"} of the object the data source names.
  virtual common::StatusOr<Json> ReadDataSource(const std::string& type, const Json& config) = 0;

  // Ends the calls in flight at once: the plug-in cancels them and ends.
  virtual void CancelInFlight() = 0;
  // After CancelInFlight: kills a plug-in that has not ended within its
  // grace (it ignores its closed input) and fails the calls still waiting.
  virtual void KillAfterGrace() = 0;
};

}  // namespace cairn_lite
