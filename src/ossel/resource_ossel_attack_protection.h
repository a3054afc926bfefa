// ossel_attack_protection: a handle on the tenant's attack protection:
// brute-force protection, breached-password detection and suspicious-IP
// throttling. Creating it applies what the configuration writes; deleting it
// only forgets the handle.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace ossel {

framework::Resource newAttackProtection();
// The one id the handle has, as the importer takes it.
common::StatusOr<std::vector<std::string>> ListAttackProtection(const std::any& meta);

}  // namespace ossel
