// data.ossel_connection: one connection, by its id or by its exact name. The
// service filters connections by name, so the name costs one request.
#include "management/connection.h"
#include "management/management_error.h"
#include "ossel/client_meta.h"
#include "ossel/data_source_lookup.h"
#include "ossel/data_sources.h"
#include "ossel/resource_ossel_connection.h"

namespace ossel {
namespace {

ListedIds ConnectionNamed(const framework::ResourceData& d, const std::any& meta) {
  const std::string name = DescribedText(d, "name");
  auto found = management::ConnectionManager(Api(meta)).ReadByName(name);
  if (!found.ok()) {
    if (management::IsNotFound(found.status())) return std::vector<std::string>{};
    return found.status();
  }
  // The filter's match is taken only when it is exact.
  if (found->GetName() != name) return std::vector<std::string>{};
  return std::vector<std::string>{found->GetID()};
}

}  // namespace

framework::DataSource ConnectionDataSource() {
  return LookedUp("ossel_connection", newConnection(), "connection_id",
                  {{"connection_id"}, {"name", ConnectionNamed}},
                  {{"connection_id", framework::String().Optional().Computed()},
                   {"name", framework::String().Optional().Computed()}});
}

}  // namespace ossel
