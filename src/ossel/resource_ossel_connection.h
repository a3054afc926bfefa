// ossel_connection: a source of user identities (a user database, a
// directory, a social or enterprise identity provider, a passwordless
// channel) with one block of strategy-dependent options.
#pragma once

#include <any>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "framework/resource.h"
#include "management/connection.h"

namespace ossel {

framework::Resource newConnection();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListConnections(const std::any& meta);
// A read of each state of a batch, from the listing where that is cheaper
// (see ossel/type_table.h).
std::vector<common::Status> ReadListedConnections(std::vector<framework::ResourceData>& batch,
                                                  const std::any& meta);
// The ids of the objects the configuration describes (see ossel/type_table.h).
common::StatusOr<std::vector<std::string>> FindConnections(const framework::ResourceData& d,
                                                           const std::any& meta);
management::Connection buildConnection(const framework::ResourceData& d);

// The strategies a connection may have, in the order they are checked.
const std::vector<std::string>& ConnectionStrategies();

// The options block (resource_ossel_connection_options.cpp): its schema; the
// record built from its first element as planned, with what the
// configuration wrote there deciding whether a false was given; and the
// element read back from the tenant's options, the secrets the tenant never
// returns taken from `recorded` (the element held before).
framework::Schema ConnectionOptionsSchema();
management::ConnectionOptions buildConnectionOptions(const framework::ResourceData& d,
                                                     const nlohmann::json& element);
nlohmann::json ConnectionOptionsElement(const management::ConnectionOptions& options,
                                        const nlohmann::json& recorded);

// The strategy of a user database, whose users go with the connection.
inline constexpr char kDatabaseStrategy[] = "ossel";

}  // namespace ossel
