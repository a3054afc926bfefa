// Listing every object of a type in the tenant, so that a host can adopt a
// live tenant: the ids are those the type's importer takes. The type table
// (ossel/type_table.h) names one of these per listable type.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"

namespace ossel {

using ListedIds = common::StatusOr<std::vector<std::string>>;

ListedIds ListClients(const std::any& meta);
ListedIds ListClientGrants(const std::any& meta);
ListedIds ListConnections(const std::any& meta);
ListedIds ListCustomDomains(const std::any& meta);
ListedIds ListEmailProvider(const std::any& meta);
ListedIds ListEmailTemplates(const std::any& meta);
ListedIds ListResourceServers(const std::any& meta);
ListedIds ListRoles(const std::any& meta);
ListedIds ListRules(const std::any& meta);
ListedIds ListRuleConfigs(const std::any& meta);
ListedIds ListTenantSettings(const std::any& meta);
ListedIds ListUsers(const std::any& meta);

}  // namespace ossel
