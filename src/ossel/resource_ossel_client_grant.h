// ossel_client_grant: one application may ask for tokens of one API, with
// scopes. Its attribute table lives in the provider definition.
#pragma once

#include <any>

#include "common/status.h"
#include "framework/resource_data.h"
#include "management/client_grant.h"

namespace ossel {

management::ClientGrant buildClientGrant(const framework::ResourceData& d);
common::Status createClientGrant(framework::ResourceData& d, const std::any& meta);
common::Status readClientGrant(framework::ResourceData& d, const std::any& meta);
common::Status updateClientGrant(framework::ResourceData& d, const std::any& meta);
common::Status deleteClientGrant(framework::ResourceData& d, const std::any& meta);

}  // namespace ossel
