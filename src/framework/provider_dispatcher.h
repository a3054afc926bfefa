// Serves a Provider over the plug-in protocol's methods.
#pragma once

#include <any>
#include <memory>
#include <shared_mutex>

#include "framework/resource.h"
#include "plugin_server/dispatcher.h"

namespace framework {

// Holds one Provider, fixed for the dispatcher's lifetime, and serves it through a single public
// entry point, Dispatch. Of the private handlers, Route and ConfigureProvider are non-const, as a
// configure has to be able to replace the meta; the const ones can read it but not swap it. Meta
// hands out shared ownership, so a request can finish with the value it took even if another
// configure installs a new one meanwhile.
class ProviderDispatcher : public plugin_server::Dispatcher {
 public:
  // Aborts with a message when CheckProvider finds misuse in the definition.
  explicit ProviderDispatcher(Provider provider);

  plugin_server::RpcResult Dispatch(const std::string& method,
                                    const nlohmann::json& params) override;

 private:
  plugin_server::RpcResult Route(const std::string& method, const nlohmann::json& params);
  plugin_server::RpcResult Schema() const;
  plugin_server::RpcResult ValidateProviderConfig(const nlohmann::json& params) const;
  plugin_server::RpcResult ConfigureProvider(const nlohmann::json& params);
  plugin_server::RpcResult ValidateResourceConfig(const nlohmann::json& params) const;
  plugin_server::RpcResult PlanResourceChange(const nlohmann::json& params) const;
  plugin_server::RpcResult ApplyResourceChange(const nlohmann::json& params) const;
  plugin_server::RpcResult ReadResourceState(const nlohmann::json& params) const;
  plugin_server::RpcResult ReadResourceStates(const nlohmann::json& params) const;
  plugin_server::RpcResult ImportResourceState(const nlohmann::json& params) const;
  plugin_server::RpcResult ListResourceIds(const nlohmann::json& params) const;
  plugin_server::RpcResult FindResourceIds(const nlohmann::json& params) const;
  plugin_server::RpcResult ValidateDataSourceConfig(const nlohmann::json& params) const;
  plugin_server::RpcResult ReadDataSource(const nlohmann::json& params) const;

  // The configured meta, or null before a successful configure.
  std::shared_ptr<const std::any> Meta() const;

  // Const, so concurrent requests can read the definitions without taking the mutex.
  const Provider provider_;
  // Mutable so that const members such as Meta can lock it.
  mutable std::shared_mutex meta_mutex_;
  // Null is kept distinct from a configured but empty std::any.
  std::shared_ptr<const std::any> meta_;
};

}  // namespace framework
