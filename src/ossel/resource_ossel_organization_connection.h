// ossel_organization_connection: one connection enabled for an organization,
// named "org_id:connection_id".
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace ossel {

framework::Resource newOrganizationConnection();
// Every enabled connection of every organization (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListOrganizationConnections(const std::any& meta);

}  // namespace ossel
