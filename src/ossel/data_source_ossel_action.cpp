// data.ossel_action: one action, by its id or by its exact name (every page
// walked).
#include "ossel/data_source_lookup.h"
#include "ossel/data_sources.h"
#include "ossel/resource_ossel_action.h"

namespace ossel {

framework::DataSource ActionDataSource() {
  return LookedUp("ossel_action", newAction(), "action_id", {{"action_id"}, {"name", FindActions}},
                  {{"action_id", framework::String().Optional().Computed()},
                   {"name", framework::String().Optional().Computed()}});
}

}  // namespace ossel
