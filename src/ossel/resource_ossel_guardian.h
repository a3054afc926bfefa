// ossel_guardian: a handle on the tenant's multi-factor settings: which
// factors are on, the SMS templates and the SMS (Twilio) and push (Amazon
// SNS) providers. Creating it applies what the configuration writes;
// deleting it only forgets the handle.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace ossel {

framework::Resource newGuardian();
// The one id the handle has, as the importer takes it.
common::StatusOr<std::vector<std::string>> ListGuardian(const std::any& meta);

}  // namespace ossel
