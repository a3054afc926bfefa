// The token settings, mobile and refresh-token blocks of ossel_client: their
// schemas, what a plan sends of them and how the tenant's answer reads back.
#pragma once

#include "framework/resource_data.h"
#include "framework/schema.h"

namespace management {
struct Client;
}  // namespace management

namespace ossel {

framework::Attribute JwtConfigurationAttribute();
framework::Attribute MobileAttribute();
framework::Attribute RefreshTokenAttribute();

// Puts into `client` what the plan sends of the three blocks.
void BuildClientBlocks(const framework::ResourceData& d, management::Client& client);

// Records the three blocks as the tenant holds them. A setting the answer
// leaves out keeps its recorded value.
void ReadClientBlocks(framework::ResourceData& d, const management::Client& client);

}  // namespace ossel
