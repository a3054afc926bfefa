// ossel_email: the tenant's one e-mail provider, with its credentials.
#pragma once

#include <any>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct Email;
struct EmailCredentials;
}  // namespace management

namespace ossel {

framework::Resource newEmail();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListEmailProvider(const std::any& meta);
management::Email buildEmail(const framework::ResourceData& d);
// One entry of the credentials block: empty texts and a port of 0 stay out.
management::EmailCredentials buildEmailCredentials(const nlohmann::json& entry);

}  // namespace ossel
