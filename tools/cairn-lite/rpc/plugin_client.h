// The plug-in process behind the Plugin calls; diagnostics become Status
// values.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/status.h"
#include "rpc/plugin.h"
#include "rpc/rpc_client.h"
#include "rpc/schema.h"
#include "text/json_text.h"

namespace cairn_lite {

class PluginClient : public Plugin {
 public:
  // See RpcClient for `inactivity_limit`.
  static common::StatusOr<std::unique_ptr<PluginClient>> Launch(
      const std::string& path, const std::string& log_path,
      std::chrono::milliseconds inactivity_limit = kDefaultInactivityLimit);
  explicit PluginClient(std::unique_ptr<RpcClient> rpc) : rpc_(std::move(rpc)) {}

  common::StatusOr<ProviderSchema> Schema() override;
  common::Status ValidateProviderConfig(const Json& config, const Json& unknown) override;
  common::Status ConfigureProvider(const Json& config) override;
  common::Status ValidateResourceConfig(const std::string& type, const Json& config,
                                        const Json& unknown) override;
  common::StatusOr<PlanAnswer> PlanResourceChange(const std::string& type, const Json& prior,
                                                  const Json& config, const Json& unknown) override;
  ApplyAnswer ApplyResourceChange(const std::string& type, const Json& prior, const Json& planned,
                                  const Json& unknown, const Json& config) override;
  void ApplyResourceChangeAsync(const std::string& type, const Json& prior, const Json& planned,
                                const Json& unknown, const Json& config, ApplyDone done) override;
  void PlanResourceChangeAsync(const std::string& type, const Json& prior, const Json& config,
                               const Json& unknown, PlanDone done) override;
  bool AwaitCompletions(std::chrono::milliseconds most) override {
    return rpc_->AwaitCompletions(most);
  }
  common::StatusOr<Json> ReadResource(const std::string& type, const Json& state,
                                      RequestCount* requests = nullptr) override;
  common::StatusOr<BatchRead> ReadResources(const std::string& type,
                                            const std::vector<CompactJson>& states) override;
  common::StatusOr<Json> ImportResource(const std::string& type, const std::string& id) override;
  common::StatusOr<ListedResources> ListResourceIds(const std::string& type,
                                                    bool with_states) override;
  common::StatusOr<std::vector<std::string>> FindResourceIds(const std::string& type,
                                                             const Json& config) override;
  common::Status ValidateDataSourceConfig(const std::string& type, const Json& config,
                                          const Json& unknown) override;
  common::StatusOr<Json> ReadDataSource(const std::string& type, const Json& config) override;

  void Shutdown() { rpc_->Shutdown(); }
  void CancelInFlight() override { rpc_->CloseInput(); }
  void KillAfterGrace() override { rpc_->KillAfterGrace(); }

 private:
  // Whether the plug-in knows read_resources, learnt once for the process.
  enum class BatchSupport { kUnknown, kAsking, kYes, kNo };

  std::unique_ptr<RpcClient> rpc_;
  std::mutex batch_mu_;
  std::condition_variable batch_cv_;
  BatchSupport batch_support_ = BatchSupport::kUnknown;
};

// Error diagnostics joined into one Status; warnings go to standard error.
// Summaries are made Printable: they are the tenant's words.
common::Status DiagnosticsStatus(const Json& result);

// What is wrong with the shape of an apply_resource_change result, or ""
// when nothing is. `creating`: the change had no prior state, so a result
// without an error must hold the new object and its id.
std::string MalformedApplyResult(const Json& result, bool creating);

}  // namespace cairn_lite
