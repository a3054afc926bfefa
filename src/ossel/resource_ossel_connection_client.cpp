#include "ossel/resource_ossel_connection_client.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "management/connection.h"
#include "management/management_error.h"
#include "ossel/client_meta.h"
#include "ossel/keyed_lock.h"
#include "ossel/resource_cycles.h"

namespace ossel {
namespace {

using management::Connection;
using nlohmann::json;

framework::Schema ConnectionClientSchema() {
  return {
      {"connection_id", framework::String()
                            .Required()
                            .ForceNew()
                            .References("ossel_connection", "id")
                            .OwnsListOf("enabled_clients")},
      {"client_id",
       framework::String().Required().ForceNew().References("ossel_client", "client_id")},
  };
}

// Connection ids hold no ':', so the first one splits.
std::optional<std::pair<std::string, std::string>> SplitId(const std::string& id) {
  const auto at = id.find(':');
  if (at == std::string::npos || at == 0 || at + 1 >= id.size()) return std::nullopt;
  return std::make_pair(id.substr(0, at), id.substr(at + 1));
}

// The connection's clients, read while its lock is held; `change` edits them
// and says whether there is anything to send.
template <class ChangeFn>
common::Status ChangeClients(const std::string& connection_id, const std::any& meta,
                             ChangeFn&& change) {
  const management::ConnectionManager connections(Api(meta));
  auto held = ReadModifyWriteLock().Lock("connections/" + connection_id);
  auto connection = connections.Read(connection_id);
  if (!connection.ok()) return connection.status();
  std::vector<json> clients = connection->GetEnabledClients();
  if (!change(clients)) return {};
  Connection patch;
  patch.EnabledClients.emplace(clients.begin(), clients.end());
  return connections.Update(connection_id, patch);
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  const auto parts = SplitId(d.Id());
  if (!parts)
    return common::Status::Error("the id " + d.Id() + " is not \"<connection_id>:<client_id>\"");
  // Named copies: clang refuses a lambda that captures structured bindings.
  const std::string connection_id = parts->first;
  const std::string client_id = parts->second;
  auto connection = management::ConnectionManager(Api(meta)).Read(connection_id);
  return ReadOrGone(d, std::move(connection), [&](const Connection& c) {
    const auto& clients = c.GetEnabledClients();
    if (std::find(clients.begin(), clients.end(), json(client_id)) == clients.end()) {
      d.SetId("");
      return;
    }
    d.Set("connection_id", connection_id);
    d.Set("client_id", client_id);
  });
}

// Enabling an application already enabled loses nothing: it is adopted.
common::Status Create(framework::ResourceData& d, const std::any& meta) {
  const std::string connection_id = d.Get("connection_id").get<std::string>();
  const json client_id = d.Get("client_id");
  auto status = ChangeClients(connection_id, meta, [&](std::vector<json>& clients) {
    if (std::find(clients.begin(), clients.end(), client_id) != clients.end()) return false;
    clients.push_back(client_id);
    return true;
  });
  if (!status.ok()) return status;
  d.SetId(connection_id + ":" + client_id.get<std::string>());
  return Read(d, meta);
}

// Takes out this application only.
common::Status Delete(framework::ResourceData& d, const std::any& meta) {
  const auto parts = SplitId(d.Id());
  if (!parts) return {};
  const json client_id = parts->second;
  return DeleteOrGone(ChangeClients(parts->first, meta, [&](std::vector<json>& clients) {
    const auto kept = std::remove(clients.begin(), clients.end(), client_id);
    if (kept == clients.end()) return false;
    clients.erase(kept, clients.end());
    return true;
  }));
}

}  // namespace

framework::Resource newConnectionClient() {
  // Both attributes force a new one: there is nothing to update.
  return ResourceOf(ConnectionClientSchema(), Create, Read, nullptr, Delete);
}

}  // namespace ossel
