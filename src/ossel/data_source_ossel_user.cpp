// data.ossel_user: one user with its roles, by its id.
#include "ossel/data_source_lookup.h"
#include "ossel/data_sources.h"
#include "ossel/resource_ossel_user.h"

namespace ossel {

framework::DataSource UserDataSource() {
  return LookedUp("ossel_user", newUser(), "user_id", {{"user_id"}},
                  {{"user_id", framework::String().Required()}});
}

}  // namespace ossel
