// ossel_resource_server: an API of the tenant, with its scopes and token
// settings.
#pragma once

#include <any>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct ResourceServer;
}  // namespace management

namespace ossel {

framework::Resource newResourceServer();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListResourceServers(const std::any& meta);
// A read of each state of a batch, from the listing where that is cheaper
// (see ossel/type_table.h).
std::vector<common::Status> ReadListedResourceServers(std::vector<framework::ResourceData>& batch,
                                                      const std::any& meta);
// The ids of the objects the configuration describes (see ossel/type_table.h).
common::StatusOr<std::vector<std::string>> FindResourceServers(const framework::ResourceData& d,
                                                               const std::any& meta);
management::ResourceServer buildResourceServer(const framework::ResourceData& d);

// The check of `signing_secret`: text of at least 16 bytes. Its message names
// the attribute and the lengths, never the secret itself.
std::vector<std::string> validateSigningSecret(const nlohmann::json& value,
                                               const std::string& name);

}  // namespace ossel
