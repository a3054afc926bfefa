// ossel_email: the tenant's one e-mail provider, with its credentials.
#pragma once

#include <any>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "framework/resource.h"
#include "management/email.h"

namespace ossel {

framework::Resource newEmail();
management::Email buildEmail(const framework::ResourceData& d);
// One entry of the credentials block: empty texts and a port of 0 stay out.
management::EmailCredentials buildEmailCredentials(const nlohmann::json& entry);
common::Status createEmail(framework::ResourceData& d, const std::any& meta);
common::Status readEmail(framework::ResourceData& d, const std::any& meta);
common::Status updateEmail(framework::ResourceData& d, const std::any& meta);
common::Status deleteEmail(framework::ResourceData& d, const std::any& meta);

}  // namespace ossel
