// data.ossel_tenant: the tenant's settings, its domain as the provider is
// configured with it, and the identifier of its Management API.
#include "ossel/client_meta.h"
#include "ossel/data_sources.h"
#include "ossel/resource_ossel_tenant.h"

namespace ossel {

framework::DataSource TenantDataSource() {
  framework::Resource tenant = newTenant();
  framework::DataSource source;
  source.schema = framework::ReadOnlySchema(
      tenant.schema,
      {{"domain", framework::String().Computed()},
       // Served so that an export refers to the API here: no
       // other tenant shares its identifier.
       {"management_api_identifier",
        framework::String().Computed().NamesTenantObject("ossel_resource_server", "identifier")}});
  source.read = [read = tenant.read](framework::ResourceData& d, const std::any& meta) {
    const std::string domain = Api(meta).host();
    d.SetId(domain);
    if (auto status = read(d, meta); !status.ok()) return status;
    if (d.Id().empty()) {
      return common::Status::Error(
          "data source ossel_tenant: the tenant " + domain + " has no settings to read",
          common::ErrorKind::kInvalidArgument);
    }
    d.Set("domain", domain);
    d.Set("management_api_identifier", "https://" + domain + "/api/v2/");
    return common::Status();
  };
  return source;
}

}  // namespace ossel
