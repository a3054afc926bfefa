// ossel_client_grant: one application may ask for tokens of one API, with
// scopes.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct ClientGrant;
}  // namespace management

namespace ossel {

framework::Resource newClientGrant();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListClientGrants(const std::any& meta);
// A read of each state of a batch, from the listing where that is cheaper
// (see ossel/type_table.h).
std::vector<common::Status> ReadListedClientGrants(std::vector<framework::ResourceData>& batch,
                                                   const std::any& meta);
// The ids of the objects the configuration describes (see ossel/type_table.h).
common::StatusOr<std::vector<std::string>> FindClientGrants(const framework::ResourceData& d,
                                                            const std::any& meta);
management::ClientGrant buildClientGrant(const framework::ResourceData& d);

}  // namespace ossel
