// data.ossel_client: one application, by its id or by its exact name (every
// page walked). Its secret stays sensitive, as in the resource.
#include "ossel/data_source_lookup.h"
#include "ossel/data_sources.h"
#include "ossel/resource_ossel_client.h"

namespace ossel {

framework::DataSource ClientDataSource() {
  return LookedUp("ossel_client", newClient(), "client_id", {{"client_id"}, {"name", FindClients}},
                  {{"client_id", framework::String().Optional().Computed()},
                   {"name", framework::String().Optional().Computed()}});
}

}  // namespace ossel
