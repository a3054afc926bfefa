// data.ossel_role: one role with its permissions, by its id or by its exact
// name (every page walked).
#include "ossel/data_source_lookup.h"
#include "ossel/data_sources.h"
#include "ossel/resource_ossel_role.h"

namespace ossel {

framework::DataSource RoleDataSource() {
  return LookedUp("ossel_role", newRole(), "role_id", {{"role_id"}, {"name", FindRoles}},
                  {{"role_id", framework::String().Optional().Computed()},
                   {"name", framework::String().Optional().Computed()}});
}

}  // namespace ossel
