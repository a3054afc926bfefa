// ossel_tenant: a handle on the tenant's one settings object. Creating it
// applies the configured settings; deleting it only forgets the handle.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/status.h"
#include "framework/resource.h"
#include "management/tenant.h"

namespace ossel {

framework::Resource newTenant();
management::Tenant buildTenant(const framework::ResourceData& d);

// "cairn-" + UTC time (14 digits and 4 of the fraction) + 8 hex digits of
// `counter`.
std::string TenantId(std::chrono::system_clock::time_point now, std::uint32_t counter);
// A new local id: the process counter is raised under a lock first, so the
// first id ends in 00000001.
std::string NewTenantId();

}  // namespace ossel
