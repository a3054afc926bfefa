// ossel_client_grant: one application may ask for tokens of one API, with
// scopes.
#pragma once

#include "framework/resource.h"
#include "management/client_grant.h"

namespace ossel {

framework::Resource newClientGrant();
management::ClientGrant buildClientGrant(const framework::ResourceData& d);

}  // namespace ossel
