// ossel_email: the tenant's one e-mail provider, with its credentials.
#pragma once

#include <nlohmann/json.hpp>

#include "framework/resource.h"
#include "management/email.h"

namespace ossel {

framework::Resource newEmail();
management::Email buildEmail(const framework::ResourceData& d);
// One entry of the credentials block: empty texts and a port of 0 stay out.
management::EmailCredentials buildEmailCredentials(const nlohmann::json& entry);

}  // namespace ossel
