#include "ossel/resource_listers.h"

#include <functional>

#include "management/client.h"
#include "management/client_grant.h"
#include "management/connection.h"
#include "management/custom_domain.h"
#include "management/email.h"
#include "management/email_template.h"
#include "management/management_error.h"
#include "management/resource_server.h"
#include "management/role.h"
#include "management/rule.h"
#include "management/rule_config.h"
#include "management/user.h"
#include "ossel/client_meta.h"
#include "ossel/resource_ossel_email_template.h"

namespace ossel {
namespace {

// A page that claims more than this many objects is not believed: the walk
// must end even against a tenant that keeps answering "there is more".
constexpr int kMaxPages = 100000;

// Walks the pages of a paged list from the first; `page_of(n)` fetches page
// n and `collect` appends the ids it holds.
template <class PageFn, class CollectFn>
ListedIds EveryPage(PageFn&& page_of, CollectFn&& collect) {
  std::vector<std::string> ids;
  for (int page = 0; page < kMaxPages; ++page) {
    auto answer = page_of(page);
    if (!answer.ok()) return answer.status();
    const std::size_t before = ids.size();
    collect(*answer, ids);
    if (!answer->HasNext() || ids.size() == before) break;
  }
  return ids;
}

std::vector<management::ListOption> PageOptions(int page) {
  return {management::Page(page), management::PerPage(100)};
}

// Every page of a manager's list: `records` picks a page's records and
// `id_of` a record's id, both member pointers.
template <class Manager, class Records, class IdOf>
ListedIds PagedIds(const std::any& meta, Records records, IdOf id_of) {
  const Manager manager(Api(meta));
  return EveryPage([&](int page) { return manager.List(PageOptions(page)); },
                   [&](const auto& list, std::vector<std::string>& ids) {
                     for (const auto& record : std::invoke(records, list)) {
                       ids.push_back(std::invoke(id_of, record));
                     }
                   });
}

}  // namespace

ListedIds ListRules(const std::any& meta) {
  return PagedIds<management::RuleManager>(meta, &management::RuleList::Rules,
                                           &management::Rule::GetID);
}

ListedIds ListRuleConfigs(const std::any& meta) {
  auto all = management::RuleConfigManager(Api(meta)).List();
  if (!all.ok()) return all.status();
  std::vector<std::string> ids;
  for (const auto& config : *all) ids.push_back(config.GetKey());
  return ids;
}

ListedIds ListClients(const std::any& meta) {
  return PagedIds<management::ClientManager>(meta, &management::ClientList::Clients,
                                             &management::Client::GetClientID);
}

ListedIds ListClientGrants(const std::any& meta) {
  return PagedIds<management::ClientGrantManager>(meta, &management::ClientGrantList::ClientGrants,
                                                  &management::ClientGrant::GetID);
}

ListedIds ListResourceServers(const std::any& meta) {
  return PagedIds<management::ResourceServerManager>(
      meta, &management::ResourceServerList::ResourceServers, &management::ResourceServer::GetID);
}

ListedIds ListConnections(const std::any& meta) {
  return PagedIds<management::ConnectionManager>(meta, &management::ConnectionList::Connections,
                                                 &management::Connection::GetID);
}

ListedIds ListCustomDomains(const std::any& meta) {
  auto all = management::CustomDomainManager(Api(meta)).List();
  if (!all.ok()) return all.status();
  std::vector<std::string> ids;
  for (const auto& domain : *all) ids.push_back(domain.GetID());
  return ids;
}

// The nine templates are fixed; those the tenant knows exist.
ListedIds ListEmailTemplates(const std::any& meta) {
  std::vector<std::string> ids;
  for (const auto& name : EmailTemplateNames()) {
    auto found = management::EmailTemplateManager(Api(meta)).Read(name);
    if (found.ok()) {
      ids.push_back(name);
    } else if (!management::IsNotFound(found.status())) {
      return found.status();
    }
  }
  return ids;
}

// The one provider, when there is one; its id is its name.
ListedIds ListEmailProvider(const std::any& meta) {
  auto email = management::EmailManager(Api(meta)).Read();
  if (!email.ok()) {
    if (management::IsNotFound(email.status())) return std::vector<std::string>{};
    return email.status();
  }
  return std::vector<std::string>{email->GetName()};
}

// The settings always exist; the resource takes any id for them.
ListedIds ListTenantSettings(const std::any&) { return std::vector<std::string>{"settings"}; }

ListedIds ListRoles(const std::any& meta) {
  return PagedIds<management::RoleManager>(meta, &management::RoleList::Roles,
                                           &management::Role::GetID);
}

ListedIds ListUsers(const std::any& meta) {
  return PagedIds<management::UserManager>(meta, &management::UserList::Users,
                                           &management::User::GetID);
}

}  // namespace ossel
