// ossel_custom_domain: a custom domain for the tenant's login pages. It is
// only created, read and deleted; every setting forces a new domain.
#pragma once

#include <any>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct CustomDomain;
}  // namespace management

namespace ossel {

framework::Resource newCustomDomain();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListCustomDomains(const std::any& meta);
// Values go out in the letter case the configuration wrote.
management::CustomDomain buildCustomDomain(const framework::ResourceData& d);

}  // namespace ossel
