/*
 * Builds the set of API families the emulator serves and hands them over as one vector of owners.
 * Families that refer to one another are first held in local unique_ptrs, so that raw pointers can
 * pass between them by constructor or by a later link call, and are then moved into the vector.
 * The others take nothing from their neighbours and are made in place. The raw pointers do not own
 * anything, so they hold good only while the vector keeps its families.
 */
#include "families.h"

#include "actions_family.h"
#include "attack_protection_family.h"
#include "blacklists_family.h"
#include "branding_family.h"
#include "client_grants_family.h"
#include "clients_family.h"
#include "connections_family.h"
#include "custom_domains_family.h"
#include "email_provider_family.h"
#include "email_templates_family.h"
#include "grants_family.h"
#include "guardian_family.h"
#include "jobs_family.h"
#include "log_streams_family.h"
#include "logs_family.h"
#include "organizations_family.h"
#include "prompts_family.h"
#include "resource_servers_family.h"
#include "roles_family.h"
#include "rules_configs_family.h"
#include "rules_family.h"
#include "stats_family.h"
#include "tenant_settings_family.h"
#include "tickets_family.h"
#include "users_by_email_family.h"
#include "users_family.h"

namespace ossel_emulator {

std::vector<std::unique_ptr<Family>> MakeFamilies() {
  std::vector<std::unique_ptr<Family>> families;
  families.push_back(std::make_unique<RulesFamily>());
  families.push_back(std::make_unique<RulesConfigsFamily>());
  // Grants refer to clients and APIs by key, and go when either goes.
  auto grants = std::make_unique<ClientGrantsFamily>();
  auto clients = std::make_unique<ClientsFamily>(grants.get());
  auto resource_servers = std::make_unique<ResourceServersFamily>(grants.get());
  // Grants and these two families point at each other, so one side has to be made without its
  // pointers. Grants come first and get theirs here, once both others exist.
  grants->Link(clients.get(), resource_servers.get());
  // Role permissions name scopes of APIs; users hold roles.
  auto roles = std::make_unique<RolesFamily>(resource_servers.get());
  auto connections = std::make_unique<ConnectionsFamily>();
  auto users = std::make_unique<UsersFamily>(connections.get(), roles.get());
  // Users took the roles pointer in their constructor, so roles can learn of users only now.
  roles->LinkHolders(users.get());
  auto users_by_email = std::make_unique<UsersByEmailFamily>(users.get());
  // This closes the loop between connections and users in the same way as the links above.
  connections->Link(users.get());
  // Organizations hold users and connections, and lose them when they go.
  families.push_back(
      std::make_unique<OrganizationsFamily>(users.get(), connections.get(), roles.get()));
  // From here on the locals are emptied by the moves, and get() on them would give null, so each
  // constructor or link call that needs a pointer has to stand above. Moving a unique_ptr leaves
  // the object at its address, which keeps the pointers handed out earlier valid.
  families.push_back(std::move(clients));
  families.push_back(std::move(resource_servers));
  families.push_back(std::move(roles));
  families.push_back(std::move(users));
  families.push_back(std::move(users_by_email));
  families.push_back(std::move(grants));
  families.push_back(std::make_unique<TenantSettingsFamily>());
  families.push_back(std::make_unique<EmailProviderFamily>());
  families.push_back(std::make_unique<EmailTemplatesFamily>());
  families.push_back(std::make_unique<CustomDomainsFamily>());
  families.push_back(std::make_unique<BlacklistsFamily>());
  families.push_back(std::make_unique<BrandingFamily>());
  families.push_back(std::make_unique<GrantsFamily>());
  families.push_back(std::make_unique<GuardianFamily>());
  families.push_back(std::make_unique<JobsFamily>());
  families.push_back(std::make_unique<LogsFamily>());
  families.push_back(std::make_unique<LogStreamsFamily>());
  families.push_back(std::make_unique<AttackProtectionFamily>());
  families.push_back(std::make_unique<PromptsFamily>());
  families.push_back(std::make_unique<StatsFamily>());
  families.push_back(std::make_unique<TicketsFamily>());
  families.push_back(std::move(connections));
  families.push_back(std::make_unique<ActionsFamily>());
  return families;
}

}  // namespace ossel_emulator
