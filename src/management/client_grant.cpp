#include "management/client_grant.h"

#include "management/management.h"

namespace management {

common::Status ClientGrantManager::Create(ClientGrant& grant) const {
  return management_.request("POST", management_.uri("client-grants"), &grant);
}

common::StatusOr<ClientGrant> ClientGrantManager::Read(const std::string& id) const {
  for (int page = 0;; ++page) {
    auto grants = List({Page(page)});
    if (!grants.ok()) return grants.status();
    for (auto& grant : grants->ClientGrants) {
      if (grant.GetID() == id) return std::move(grant);
    }
    if (!grants->HasNext()) break;
  }
  return NewManagementError(404, "Not Found", "Client grant not found");
}

common::Status ClientGrantManager::Update(const std::string& id, ClientGrant& grant) const {
  return management_.request("PATCH", management_.uri("client-grants", id), &grant);
}

common::Status ClientGrantManager::Delete(const std::string& id) const {
  return management_.request("DELETE", management_.uri("client-grants", id), nullptr);
}

common::StatusOr<ClientGrantList> ClientGrantManager::List(std::vector<ListOption> options) const {
  std::optional<ClientGrantList> holder;
  auto status = management_.request(
      "GET", management_.uri("client-grants") + q(defaults(std::move(options))), &holder);
  if (!status.ok()) return status;
  return holder.value_or(ClientGrantList{});
}

}  // namespace management
