// ossel_custom_domain: a custom domain for the tenant's login pages. It is
// only created, read and deleted; every setting forces a new domain.
#pragma once

#include <any>

#include "common/status.h"
#include "framework/resource.h"
#include "management/custom_domain.h"

namespace ossel {

framework::Resource newCustomDomain();
// Values go out in the letter case the configuration wrote.
management::CustomDomain buildCustomDomain(const framework::ResourceData& d);

}  // namespace ossel
