// The plug-in's methods as typed calls; diagnostics become Status values.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "rpc/rpc_client.h"
#include "rpc/schema.h"
#include "text/json_text.h"

namespace cairn_lite {

struct PlanAnswer {
  std::string action;  // create, update, replace, delete, no-op
  Json planned_state;  // {"id","attributes"} or null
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

class PluginClient {
 public:
  // See RpcClient for `inactivity_limit`.
  static common::StatusOr<std::unique_ptr<PluginClient>> Launch(
      const std::string& path, const std::string& log_path,
      std::chrono::milliseconds inactivity_limit = kDefaultInactivityLimit);
  explicit PluginClient(std::unique_ptr<RpcClient> rpc) : rpc_(std::move(rpc)) {}

  common::StatusOr<ProviderSchema> Schema();
  common::Status ValidateProviderConfig(const Json& config, const Json& unknown);
  common::Status ConfigureProvider(const Json& config);
  common::Status ValidateResourceConfig(const std::string& type, const Json& config,
                                        const Json& unknown);
  common::StatusOr<PlanAnswer> PlanResourceChange(const std::string& type, const Json& prior,
                                                  const Json& config, const Json& unknown);
  ApplyAnswer ApplyResourceChange(const std::string& type, const Json& prior, const Json& planned,
                                  const Json& unknown, const Json& config);
  // The refreshed state; null when the resource is gone.
  common::StatusOr<Json> ReadResource(const std::string& type, const Json& state);
  common::StatusOr<Json> ImportResource(const std::string& type, const std::string& id);
  // The ids of every object of the type in the tenant.
  common::StatusOr<std::vector<std::string>> ListResourceIds(const std::string& type);
  // The ids of the objects of the type that match `config` (see
  // find_resource_ids in docs/protocol.md).
  common::StatusOr<std::vector<std::string>> FindResourceIds(const std::string& type,
                                                             const Json& config);

  // Data sources (protocol 1.4): checks a data source's arguments without
  // contacting the tenant, and reads one (`config` has no unknown values).
  common::Status ValidateDataSourceConfig(const std::string& type, const Json& config,
                                          const Json& unknown);
  // {"id","attributes"} of the object the data source names.
  common::StatusOr<Json> ReadDataSource(const std::string& type, const Json& config);

  void Shutdown() { rpc_->Shutdown(); }
  // Ends the calls in flight at once: the plug-in cancels them and ends.
  void CancelInFlight() { rpc_->CloseInput(); }
  // After CancelInFlight: kills a plug-in that has not ended within its
  // grace (it ignores its closed input) and fails the calls still waiting.
  void KillAfterGrace() { rpc_->KillAfterGrace(); }

 private:
  std::unique_ptr<RpcClient> rpc_;
};

// Error diagnostics joined into one Status; warnings go to standard error.
// Summaries are made Printable: they are the tenant's words.
common::Status DiagnosticsStatus(const Json& result);

// What is wrong with the shape of an apply_resource_change result, or ""
// when nothing is. `creating`: the change had no prior state, so a result
// without an error must hold the new object and its id.
std::string MalformedApplyResult(const Json& result, bool creating);

}  // namespace cairn_lite
