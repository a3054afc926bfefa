#include "management/resource_server.h"

#include "management/management.h"

namespace management {

common::Status ResourceServerManager::Create(ResourceServer& server) const {
  return management_.request("POST", management_.uri("resource-servers"), &server);
}

common::StatusOr<ResourceServer> ResourceServerManager::Read(const std::string& id) const {
  std::optional<ResourceServer> holder;
  auto status = management_.request("GET", management_.uri("resource-servers", id), &holder);
  if (!status.ok()) return status;
  return holder.value_or(ResourceServer{});
}

common::Status ResourceServerManager::Update(const std::string& id, ResourceServer& server) const {
  return management_.request("PATCH", management_.uri("resource-servers", id), &server);
}

common::Status ResourceServerManager::Delete(const std::string& id) const {
  return management_.request("DELETE", management_.uri("resource-servers", id), nullptr);
}

common::StatusOr<ResourceServerList> ResourceServerManager::List(
    std::vector<ListOption> options) const {
  std::optional<ResourceServerList> holder;
  auto status = management_.request(
      "GET", management_.uri("resource-servers") + q(defaults(std::move(options))), &holder);
  if (!status.ok()) return status;
  return holder.value_or(ResourceServerList{});
}

}  // namespace management
