// ossel_tenant: a handle on the tenant's one settings object. Creating it
// applies the configured settings; deleting it only forgets the handle.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct Tenant;
}  // namespace management

namespace ossel {

framework::Resource newTenant();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListTenantSettings(const std::any& meta);
management::Tenant buildTenant(const framework::ResourceData& d);

// "cairn-" + UTC time (14 digits and 4 of the fraction) + 8 hex digits of
// `counter`.
std::string TenantId(std::chrono::system_clock::time_point now, std::uint32_t counter);
// A new local id: the process counter is raised under a lock first, so the
// first id ends in 00000001.
std::string NewTenantId();

}  // namespace ossel
