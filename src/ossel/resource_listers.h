// Listing every object of a type in the tenant, so that a host can adopt a
// live tenant: the ids are those the type's importer takes.
#pragma once

#include "framework/resource.h"

namespace ossel {

// Sets `lister` on every resource type of the provider that can be listed.
void AttachListers(framework::Provider& provider);

}  // namespace ossel
