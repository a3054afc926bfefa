#include "ossel/resource_ossel_client_grant.h"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "management/client_grant.h"
#include "ossel/listed_ids.h"
#include "ossel/standard_type.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using management::ClientGrant;
using Row = Bound<ClientGrant>;

// The service cannot move a grant to another application or API, so a
// change of either replaces the grant.
const Binding<ClientGrant>& ClientGrantFields() {
  static const Binding<ClientGrant> fields = {
      Row("client_id",
          framework::String().Required().ForceNew().References("ossel_client", "client_id"),
          &ClientGrant::ClientID)
          .CreateOnly(),
      Row("audience",
          framework::String().Required().ForceNew().References("ossel_resource_server",
                                                               "identifier"),
          &ClientGrant::Audience)
          .CreateOnly(),
      {"scope", framework::ListOf(framework::Type::kString).Required(), &ClientGrant::Scope,
       BuiltByHand{}},
  };
  return fields;
}

// A recorded grant knows its application and API, which name it in one
// filtered listing; only an import by id (nothing else known) walks the
// pages. Export takes its grants' states from the listing it walks.
common::StatusOr<ClientGrant> FetchGrant(const framework::ResourceData& d, const std::any& meta) {
  const management::ClientGrantManager grants(Api(meta));
  const std::string client_id = DescribedText(d, "client_id");
  const std::string audience = DescribedText(d, "audience");
  if (!client_id.empty() && !audience.empty()) return grants.Read(d.Id(), client_id, audience);
  return grants.Read(d.Id());
}

const StandardType<management::ClientGrantManager>& Type() {
  static const StandardType<management::ClientGrantManager> type{
      ClientGrantFields(),   buildClientGrant, &ClientGrant::ID,
      IdOnRead::kFromAnswer, nullptr,          FetchGrant};
  return type;
}

}  // namespace

framework::Resource newClientGrant() { return Type().Resource(); }

management::ClientGrant buildClientGrant(const framework::ResourceData& d) {
  ClientGrant grant = ClientGrantFields().Build(d);
  // The service takes the whole list every time, so it is sent changed or not.
  const nlohmann::json scope = d.Get("scope");
  grant.Scope.emplace();
  if (scope.is_array()) grant.Scope->assign(scope.begin(), scope.end());
  return grant;
}

ListedIds ListClientGrants(const std::any& meta) {
  const management::ClientGrantManager manager(Api(meta));
  return EveryPage(
      manager.root(), [&](int page) { return manager.List(PageOptions(page)); },
      [](const management::ClientGrantList& list) {
        return management::SeeListPage(list, &management::ClientGrantList::ClientGrants,
                                       &ClientGrant::GetID);
      },
      [&](const management::ClientGrantList& list, std::vector<std::string>& out) {
        for (const auto& grant : list.ClientGrants) out.push_back(grant.GetID());
      });
}

// A grant is found by the application and the API it joins.
ListedIds FindClientGrants(const framework::ResourceData& d, const std::any& meta) {
  const std::string client_id = DescribedText(d, "client_id");
  const std::string audience = DescribedText(d, "audience");
  if (client_id.empty() || audience.empty()) return std::vector<std::string>{};
  auto grants = management::ClientGrantManager(Api(meta)).ListFor(client_id, audience);
  if (!grants.ok()) return grants.status();
  std::vector<std::string> ids;
  for (const auto& grant : *grants) ids.push_back(grant.GetID());
  return ids;
}

std::vector<common::Status> ReadListedClientGrants(std::vector<framework::ResourceData>& batch,
                                                   const std::any& meta) {
  return Type().ReadListed(batch, meta, &management::ClientGrantList::ClientGrants,
                           &ClientGrant::GetID);
}

}  // namespace ossel
