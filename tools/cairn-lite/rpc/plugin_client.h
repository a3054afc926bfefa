// The plug-in's methods as typed calls; diagnostics become Status values.
#pragma once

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
  bool sent = false;      // the request reached the plug-in
  bool answered = false;  // sent but not answered: the outcome is unknown
};

class PluginClient {
 public:
  static common::StatusOr<std::unique_ptr<PluginClient>> Launch(const std::string& path,
                                                                const std::string& log_path);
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

  void Shutdown() { rpc_->Shutdown(); }

 private:
  std::unique_ptr<RpcClient> rpc_;
};

// Error diagnostics joined into one Status; warnings go to standard error.
common::Status DiagnosticsStatus(const Json& result);

}  // namespace cairn_lite
