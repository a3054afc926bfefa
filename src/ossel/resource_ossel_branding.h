// ossel_branding: a handle on the tenant's branding (colours, logo, favicon
// and font of its login pages). Creating it applies what the configuration
// writes; deleting it only forgets the handle.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct Branding;
}  // namespace management

namespace ossel {

framework::Resource newBranding();
// The one id the handle has, as the importer takes it.
common::StatusOr<std::vector<std::string>> ListBranding(const std::any& meta);
// What the apply sends: the written members that are new, nothing for a block
// written empty.
management::Branding buildBranding(const framework::ResourceData& d);

}  // namespace ossel
