// ossel_client: one application of the tenant, with its token and refresh-token settings,
// metadata, mobile settings and addons, and secret rotation by trigger.
#pragma once

#include <any>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct Client;
class Management;
}  // namespace management

namespace ossel {

framework::Resource newClient();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListClients(const std::any& meta);
// A read of each state of a batch, from the listing where that is cheaper
// (see ossel/type_table.h).
std::vector<common::Status> ReadListedClients(std::vector<framework::ResourceData>& batch,
                                              const std::any& meta);
// The ids of the objects the configuration describes (see ossel/type_table.h).
common::StatusOr<std::vector<std::string>> FindClients(const framework::ResourceData& d,
                                                       const std::any& meta);
management::Client buildClient(const framework::ResourceData& d);
// Rotates the secret when the rotation trigger has a planned change.
common::Status rotateClientSecret(framework::ResourceData& d, management::Management& api);

}  // namespace ossel
