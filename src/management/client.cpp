#include "management/client.h"

#include "management/management.h"

namespace management {

common::Status ClientManager::Create(Client& client) const {
  return management_.request("POST", management_.uri("clients"), &client);
}

common::StatusOr<Client> ClientManager::Read(const std::string& id) const {
  std::optional<Client> holder;
  auto status = management_.request("GET", management_.uri("clients", id), &holder);
  if (!status.ok()) return status;
  return holder.value_or(Client{});
}

common::Status ClientManager::Update(const std::string& id, Client& client) const {
  return management_.request("PATCH", management_.uri("clients", id), &client);
}

common::StatusOr<Client> ClientManager::RotateSecret(const std::string& id) const {
  std::optional<Client> holder;
  auto status =
      management_.request("POST", management_.uri("clients", id, "rotate-secret"), &holder);
  if (!status.ok()) return status;
  return holder.value_or(Client{});
}

common::Status ClientManager::Delete(const std::string& id) const {
  return management_.request("DELETE", management_.uri("clients", id), nullptr);
}

common::StatusOr<ClientList> ClientManager::List(std::vector<ListOption> options) const {
  std::optional<ClientList> holder;
  auto status = management_.request(
      "GET", management_.uri("clients") + q(defaults(std::move(options))), &holder);
  if (!status.ok()) return status;
  return holder.value_or(ClientList{});
}

}  // namespace management
