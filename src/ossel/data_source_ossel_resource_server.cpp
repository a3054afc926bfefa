// data.ossel_resource_server: one API, by its id or by its identifier. The
// service takes either in the path, so both are one read; the identifier
// travels as one escaped segment.
#include "ossel/data_source_lookup.h"
#include "ossel/data_sources.h"
#include "ossel/resource_ossel_resource_server.h"

namespace ossel {

framework::DataSource ResourceServerDataSource() {
  return LookedUp("ossel_resource_server", newResourceServer(), "resource_server_id",
                  {{"resource_server_id"}, {"identifier"}},
                  {{"resource_server_id", framework::String().Optional().Computed()},
                   {"identifier", framework::String().Optional().Computed()}});
}

}  // namespace ossel
