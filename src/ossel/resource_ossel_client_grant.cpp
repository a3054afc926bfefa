#include "ossel/resource_ossel_client_grant.h"

#include <nlohmann/json.hpp>

#include "management/client_grant.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"

namespace ossel {

management::ClientGrant buildClientGrant(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::ClientGrant grant;
  grant.ClientID = String(data, "client_id");
  grant.Audience = String(data, "audience");
  // The service takes the whole list every time, so it is sent changed or not.
  const nlohmann::json scope = d.Get("scope");
  grant.Scope.emplace();
  if (scope.is_array()) grant.Scope->assign(scope.begin(), scope.end());
  return grant;
}

common::Status createClientGrant(framework::ResourceData& d, const std::any& meta) {
  management::ClientGrant grant = buildClientGrant(d);
  const management::ClientGrantManager grants(Api(meta));
  return CreateThenRead(
      d, meta, [&] { return grants.Create(grant); }, [&] { return grant.GetID(); },
      readClientGrant);
}

common::Status readClientGrant(framework::ResourceData& d, const std::any& meta) {
  return ReadOrGone(d, management::ClientGrantManager(Api(meta)).Read(d.Id()),
                    [&](const management::ClientGrant& grant) {
                      d.SetId(grant.GetID());
                      d.Set("client_id", grant.ClientID);
                      d.Set("audience", grant.Audience);
                      d.Set("scope", grant.Scope);
                    });
}

common::Status updateClientGrant(framework::ResourceData& d, const std::any& meta) {
  management::ClientGrant grant = buildClientGrant(d);
  // The application and the API are fixed once granted; a change of either
  // replaces the grant instead.
  grant.ClientID.reset();
  grant.Audience.reset();
  const management::ClientGrantManager grants(Api(meta));
  return UpdatedThenRead(d, meta, grants.Update(d.Id(), grant), readClientGrant);
}

common::Status deleteClientGrant(framework::ResourceData& d, const std::any& meta) {
  return DeleteOrGone(management::ClientGrantManager(Api(meta)).Delete(d.Id()));
}

}  // namespace ossel
