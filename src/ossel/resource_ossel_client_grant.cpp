#include "ossel/resource_ossel_client_grant.h"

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

}  // namespace

framework::Resource newClientGrant() {
  return StandardType<management::ClientGrantManager>{ClientGrantFields(), buildClientGrant,
                                                      &ClientGrant::ID, IdOnRead::kFromAnswer}
      .Resource();
}

management::ClientGrant buildClientGrant(const framework::ResourceData& d) {
  ClientGrant grant = ClientGrantFields().Build(d);
  // The service takes the whole list every time, so it is sent changed or not.
  const nlohmann::json scope = d.Get("scope");
  grant.Scope.emplace();
  if (scope.is_array()) grant.Scope->assign(scope.begin(), scope.end());
  return grant;
}

ListedIds ListClientGrants(const std::any& meta) {
  return PagedIds<management::ClientGrantManager>(meta, &management::ClientGrantList::ClientGrants,
                                                  &management::ClientGrant::GetID);
}

// A grant is found by the application and the API it joins.
ListedIds FindClientGrants(const framework::ResourceData& d, const std::any& meta) {
  const std::string client_id = DescribedText(d, "client_id");
  const std::string audience = DescribedText(d, "audience");
  if (client_id.empty() || audience.empty()) return std::vector<std::string>{};
  return PagedMatches<management::ClientGrantManager>(
      meta, &management::ClientGrantList::ClientGrants, &management::ClientGrant::GetID,
      [&](const management::ClientGrant& grant) {
        return grant.GetClientID() == client_id && grant.GetAudience() == audience;
      });
}

}  // namespace ossel
