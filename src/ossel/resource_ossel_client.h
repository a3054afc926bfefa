// ossel_client: one application of the tenant, with its token settings,
// metadata, mobile settings and addons, and secret rotation by trigger.
#pragma once

#include <any>

#include "common/status.h"
#include "framework/resource.h"
#include "management/client.h"
#include "management/management.h"

namespace ossel {

framework::Resource newClient();
management::Client buildClient(const framework::ResourceData& d);
// Rotates the secret when the rotation trigger has a planned change.
common::Status rotateClientSecret(framework::ResourceData& d, management::Management& api);

}  // namespace ossel
