/*
 * Holds the provider's types in one constant table and turns it into the maps of resources and
 * data sources. A row carries function pointers, so nothing is constructed until ResourceTypes or
 * DataSourceTypes calls them, and each call builds a new map. Compile-time checks keep the names
 * distinct, which the maps depend on because they are keyed by name. A second, smaller table adds
 * data sources that belong to no single type.
 */
#include "ossel/type_table.h"

#include "ossel/data_sources.h"
#include "ossel/resource_ossel_action.h"
#include "ossel/resource_ossel_attack_protection.h"
#include "ossel/resource_ossel_branding.h"
#include "ossel/resource_ossel_client.h"
#include "ossel/resource_ossel_client_grant.h"
#include "ossel/resource_ossel_connection.h"
#include "ossel/resource_ossel_connection_client.h"
#include "ossel/resource_ossel_custom_domain.h"
#include "ossel/resource_ossel_email.h"
#include "ossel/resource_ossel_email_template.h"
#include "ossel/resource_ossel_guardian.h"
#include "ossel/resource_ossel_log_stream.h"
#include "ossel/resource_ossel_organization.h"
#include "ossel/resource_ossel_organization_connection.h"
#include "ossel/resource_ossel_organization_member.h"
#include "ossel/resource_ossel_prompt.h"
#include "ossel/resource_ossel_prompt_custom_text.h"
#include "ossel/resource_ossel_resource_server.h"
#include "ossel/resource_ossel_resource_server_scope.h"
#include "ossel/resource_ossel_role.h"
#include "ossel/resource_ossel_role_permissions.h"
#include "ossel/resource_ossel_rule.h"
#include "ossel/resource_ossel_rule_config.h"
#include "ossel/resource_ossel_tenant.h"
#include "ossel/resource_ossel_trigger_actions.h"
#include "ossel/resource_ossel_user.h"
#include "ossel/resource_ossel_user_roles.h"

namespace ossel {
namespace {

// The columns are name, resource factory, lister, finder, data source factory and batch reader.
// Order matters because the rows are positional: a nullptr holds the place of a missing column
// when a later one is given, as for ossel_log_stream, and trailing columns can be left out. A null
// column means the type lacks that ability, and the builders below test for it before use. A new
// type needs its header included above and one row here.
constexpr TypeRow kTypeTable[] = {
    {"ossel_action", newAction, ListActions, FindActions, ActionDataSource, ReadListedActions},
    {"ossel_attack_protection", newAttackProtection, ListAttackProtection},
    {"ossel_branding", newBranding, ListBranding},
    {"ossel_client", newClient, ListClients, FindClients, ClientDataSource, ReadListedClients},
    {"ossel_client_grant", newClientGrant, ListClientGrants, FindClientGrants, nullptr,
     ReadListedClientGrants},
    {"ossel_connection", newConnection, ListConnections, FindConnections, ConnectionDataSource,
     ReadListedConnections},
    {"ossel_connection_client", newConnectionClient, nullptr},
    {"ossel_custom_domain", newCustomDomain, ListCustomDomains},
    {"ossel_email", newEmail, ListEmailProvider},
    {"ossel_email_template", newEmailTemplate, ListEmailTemplates},
    {"ossel_guardian", newGuardian, ListGuardian},
    {"ossel_log_stream", newLogStream, ListLogStreams, nullptr, nullptr, ReadListedLogStreams},
    {"ossel_organization", newOrganization, ListOrganizations, FindOrganizations,
     OrganizationDataSource, ReadListedOrganizations},
    {"ossel_organization_connection", newOrganizationConnection, ListOrganizationConnections},
    {"ossel_organization_member", newOrganizationMember, ListOrganizationMembers},
    {"ossel_prompt", newPrompt, ListPrompts},
    {"ossel_prompt_custom_text", newPromptCustomText, ListPromptCustomTexts},
    {"ossel_resource_server", newResourceServer, ListResourceServers, FindResourceServers,
     ResourceServerDataSource, ReadListedResourceServers},
    {"ossel_resource_server_scope", newResourceServerScope, nullptr},
    // A role's permissions are read for each role the listing finds.
    {"ossel_role", newRole, ListRoles, FindRoles, RoleDataSource, ReadListedRoles},
    {"ossel_role_permissions", newRolePermissions, nullptr},
    {"ossel_rule", newRule, ListRules, FindRules, nullptr, ReadListedRules},
    {"ossel_rule_config", newRuleConfig, ListRuleConfigs},
    {"ossel_tenant", newTenant, ListTenantSettings, nullptr, TenantDataSource},
    {"ossel_trigger_actions", newTriggerActions, ListTriggerActions},
    // Users are read by id: the search behind their listing can lag.
    {"ossel_user", newUser, ListUsers, nullptr, UserDataSource},
    {"ossel_user_roles", newUserRoles, nullptr},
};

// These names share one map with the data sources of the type table, so ossel_clients stands
// beside ossel_client and must differ from it.
constexpr DataSourceRow kListDataSourceTable[] = {
    {"ossel_clients", ClientsDataSource},
};

// Each row names a type of this provider once. (A row that names a function
// that does not exist does not compile; comparing function addresses is no
// constant expression in instrumented builds, so it is not checked here.)
constexpr bool WellFormed(std::span<const TypeRow> rows) {
  // Each row is compared only with those before it, so every pair is met once: 27 rows make 351
  // comparisons, all done by the compiler.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].name.starts_with("ossel_")) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (rows[j].name == rows[i].name) return false;
    }
  }
  return true;
}
// Without this a repeated name would go unnoticed at run time, since emplace keeps the first entry
// for a key and drops the second.
static_assert(WellFormed(kTypeTable), "every type table row needs its own ossel_ name");

// A list data source's name is neither repeated nor the name of a type.
constexpr bool WellFormed(std::span<const DataSourceRow> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].name.starts_with("ossel_")) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (rows[j].name == rows[i].name) return false;
    }
    // Checked against every type, even one without a data source of its own, so a name never means
    // two things. The type table must therefore be defined above this function.
    for (const TypeRow& type : kTypeTable) {
      if (type.name == rows[i].name) return false;
    }
  }
  return true;
}
static_assert(WellFormed(kListDataSourceTable),
              "every list data source needs its own ossel_ name, apart from the types'");

}  // namespace

// The span points at a constant array with static storage, so callers may keep it for the life of
// the program.
std::span<const TypeRow> TypeTable() { return kTypeTable; }

std::map<std::string, framework::Resource> ResourceTypes() {
  std::map<std::string, framework::Resource> types;
  for (const TypeRow& row : kTypeTable) {
    framework::Resource resource = row.resource();
    // Only non-null columns are assigned, so a lister, finder or batch reader that the factory set
    // itself is not overwritten by null.
    if (row.lister != nullptr) resource.lister = row.lister;
    if (row.finder != nullptr) resource.finder = row.finder;
    if (row.read_listed != nullptr) resource.read_many = row.read_listed;
    types.emplace(std::string(row.name), std::move(resource));
  }
  return types;
}

std::span<const DataSourceRow> ListDataSourceTable() { return kListDataSourceTable; }

std::map<std::string, framework::DataSource> DataSourceTypes() {
  std::map<std::string, framework::DataSource> sources;
  for (const TypeRow& row : kTypeTable) {
    // Types without a data source are skipped. Eight rows have one, and with ossel_clients the map
    // ends up with nine entries.
    if (row.data_source != nullptr) sources.emplace(std::string(row.name), row.data_source());
  }
  for (const DataSourceRow& row : kListDataSourceTable) {
    // No null test here, unlike the loop above: a row in this table exists only for its data
    // source, so its factory must be set.
    sources.emplace(std::string(row.name), row.data_source());
  }
  return sources;
}

}  // namespace ossel
