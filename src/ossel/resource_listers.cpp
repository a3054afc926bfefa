/*
 * Finds the ids of the objects a tenant already has, with one lister per resource type, and hangs
 * these listers on the provider's resources. Paged types go through EveryPage; rule configs and
 * custom domains come in one call; the email templates are tried name by name, and the tenant
 * settings need no request. A failed request makes a lister return the error instead of the ids
 * gathered so far, except where "not found" simply means that the object does not exist.
 * AttachListers matches by type name, so the provider's resource map must be filled before it
 * runs.
 */
#include "ossel/resource_listers.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "management/client.h"
#include "management/client_grant.h"
#include "management/connection.h"
#include "management/custom_domain.h"
#include "management/email.h"
#include "management/email_template.h"
#include "management/management.h"
#include "management/resource_server.h"
#include "management/role.h"
#include "management/rule.h"
#include "management/rule_config.h"
#include "management/user.h"
#include "ossel/client_meta.h"
#include "ossel/resource_ossel_email_template.h"

namespace ossel {
namespace {

using Ids = common::StatusOr<std::vector<std::string>>;

// A page that claims more than this many objects is not believed: the walk
// must end even against a tenant that keeps answering "there is more".
constexpr int kMaxPages = 100000;

// Walks the pages of a paged list from the first; `page_of(n)` fetches page
// n and `collect` appends the ids it holds.
template <class PageFn, class CollectFn>
Ids EveryPage(PageFn&& page_of, CollectFn&& collect) {
  std::vector<std::string> ids;
  // Pages count from 0. With 250 objects and 100 to a page, pages 0 and 1 bring 100 ids each and
  // page 2 the last 50, after which HasNext is expected to be false.
  for (int page = 0; page < kMaxPages; ++page) {
    auto answer = page_of(page);
    // The ids of earlier pages are dropped here, so a caller never takes a partial list for the
    // whole tenant.
    if (!answer.ok()) return answer.status();
    // The size before collecting shows whether this page added an id. One that added none ends the
    // walk even if it claims a next page, which would otherwise cost request after request without
    // progress.
    const std::size_t before = ids.size();
    collect(*answer, ids);
    if (!answer->HasNext() || ids.size() == before) break;
  }
  return ids;
}

std::vector<management::ListOption> PageOptions(int page) {
  // The page size stays the same for the whole walk; changing it between pages would shift their
  // borders and repeat or skip objects.
  return {management::Page(page), management::PerPage(100)};
}

Ids Rules(const std::any& meta) {
  const management::RuleManager rules(Api(meta));
  // The lambda holds the local manager by reference, which works because EveryPage calls it only
  // before returning. The other paged listers rely on the same.
  return EveryPage([&](int page) { return rules.List(PageOptions(page)); },
                   [](const management::RuleList& list, std::vector<std::string>& ids) {
                     for (const auto& rule : list.Rules) ids.push_back(rule.GetID());
                   });
}

Ids RuleConfigs(const std::any& meta) {
  auto all = management::RuleConfigManager(Api(meta)).List();
  if (!all.ok()) return all.status();
  std::vector<std::string> ids;
  // A rule config is identified by its key, so the key goes into the list where other types give
  // an id.
  for (const auto& config : *all) ids.push_back(config.GetKey());
  return ids;
}

Ids Clients(const std::any& meta) {
  const management::ClientManager clients(Api(meta));
  return EveryPage([&](int page) { return clients.List(PageOptions(page)); },
                   [](const management::ClientList& list, std::vector<std::string>& ids) {
                     // For an application the id is its client id, the same value by which the
                     // client data source looks one up.
                     for (const auto& client : list.Clients) ids.push_back(client.GetClientID());
                   });
}

Ids ClientGrants(const std::any& meta) {
  const management::ClientGrantManager grants(Api(meta));
  return EveryPage([&](int page) { return grants.List(PageOptions(page)); },
                   [](const management::ClientGrantList& list, std::vector<std::string>& ids) {
                     for (const auto& grant : list.ClientGrants) ids.push_back(grant.GetID());
                   });
}

Ids ResourceServers(const std::any& meta) {
  const management::ResourceServerManager servers(Api(meta));
  return EveryPage([&](int page) { return servers.List(PageOptions(page)); },
                   [](const management::ResourceServerList& list, std::vector<std::string>& ids) {
                     for (const auto& server : list.ResourceServers) ids.push_back(server.GetID());
                   });
}

Ids Connections(const std::any& meta) {
  const management::ConnectionManager connections(Api(meta));
  return EveryPage([&](int page) { return connections.List(PageOptions(page)); },
                   [](const management::ConnectionList& list, std::vector<std::string>& ids) {
                     for (const auto& connection : list.Connections) {
                       ids.push_back(connection.GetID());
                     }
                   });
}

Ids CustomDomains(const std::any& meta) {
  // This list comes in a single answer without page options, so there is no walk and no HasNext to
  // check.
  auto all = management::CustomDomainManager(Api(meta)).List();
  if (!all.ok()) return all.status();
  std::vector<std::string> ids;
  for (const auto& domain : *all) ids.push_back(domain.GetID());
  return ids;
}

// The nine templates are fixed; those the tenant knows exist.
Ids EmailTemplates(const std::any& meta) {
  std::vector<std::string> ids;
  for (const auto& name : EmailTemplateNames()) {
    // One read per template name: the ids come out in the order of EmailTemplateNames, and the
    // name itself serves as the id.
    auto found = management::EmailTemplateManager(Api(meta)).Read(name);
    if (found.ok()) {
      ids.push_back(name);
    } else if (!management::IsNotFound(found.status())) {
      // Only "not found" means that the template is absent and the loop goes on. Any other error
      // ends the listing, since skipping it would report an existing template as missing.
      return found.status();
    }
  }
  return ids;
}

// The one provider, when there is one; its id is its name.
Ids EmailProvider(const std::any& meta) {
  auto email = management::EmailManager(Api(meta)).Read();
  if (!email.ok()) {
    // A tenant without an email provider is a normal case and gives an empty list, not an error.
    if (management::IsNotFound(email.status())) return std::vector<std::string>{};
    return email.status();
  }
  return std::vector<std::string>{email->GetName()};
}

// The settings always exist; the resource takes any id for them.
Ids TenantSettings(const std::any&) { return std::vector<std::string>{"settings"}; }

Ids Roles(const std::any& meta) {
  const management::RoleManager roles(Api(meta));
  return EveryPage([&](int page) { return roles.List(PageOptions(page)); },
                   [](const management::RoleList& list, std::vector<std::string>& ids) {
                     for (const auto& role : list.Roles) ids.push_back(role.GetID());
                   });
}

Ids Users(const std::any& meta) {
  const management::UserManager users(Api(meta));
  return EveryPage([&](int page) { return users.List(PageOptions(page)); },
                   [](const management::UserList& list, std::vector<std::string>& ids) {
                     for (const auto& user : list.Users) ids.push_back(user.GetID());
                   });
}

const std::map<std::string, framework::ListFunc>& Listers() {
  // Built on the first call and kept for the process. The keys must equal the provider's resource
  // type names exactly, because AttachListers finds the resource by them.
  static const std::map<std::string, framework::ListFunc> listers = {
      {"ossel_client", Clients},
      {"ossel_client_grant", ClientGrants},
      {"ossel_connection", Connections},
      {"ossel_custom_domain", CustomDomains},
      {"ossel_email", EmailProvider},
      {"ossel_email_template", EmailTemplates},
      {"ossel_resource_server", ResourceServers},
      {"ossel_rule", Rules},
      {"ossel_rule_config", RuleConfigs},
      {"ossel_tenant", TenantSettings},
      {"ossel_role", Roles},
      {"ossel_user", Users},
  };
  return listers;
}

}  // namespace

// Copies each lister into the resource of the same type name. A type the provider does not have is
// passed over without an error, and a resource without an entry in the table keeps the lister it
// had.
void AttachListers(framework::Provider& provider) {
  for (const auto& [type, lister] : Listers()) {
    // find is used instead of operator[], which would add an empty resource under a name the
    // provider does not offer.
    auto it = provider.resources.find(type);
    if (it != provider.resources.end()) it->second.lister = lister;
  }
}

}  // namespace ossel
