#include "families.h"

#include "client_grants_family.h"
#include "clients_family.h"
#include "connections_family.h"
#include "resource_servers_family.h"
#include "rules_configs_family.h"
#include "rules_family.h"

namespace ossel_emulator {

std::vector<std::unique_ptr<Family>> MakeFamilies() {
  std::vector<std::unique_ptr<Family>> families;
  families.push_back(std::make_unique<RulesFamily>());
  families.push_back(std::make_unique<RulesConfigsFamily>());
  // Grants refer to clients and APIs by key, and go when either goes.
  auto grants = std::make_unique<ClientGrantsFamily>();
  auto clients = std::make_unique<ClientsFamily>(grants.get());
  auto resource_servers = std::make_unique<ResourceServersFamily>(grants.get());
  grants->Link(clients.get(), resource_servers.get());
  families.push_back(std::move(clients));
  families.push_back(std::move(resource_servers));
  families.push_back(std::move(grants));
  families.push_back(std::make_unique<ConnectionsFamily>());
  return families;
}

}  // namespace ossel_emulator
