// The `addons` block of ossel_client: 27 free-form addon maps and the typed
// SAML addon, and the conversion of their text values into JSON values.
#pragma once

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "framework/schema.h"
#include "management/wire.h"
#include "ossel/value_helpers.h"

namespace ossel {

// The block's attributes, each named after the addon it configures.
framework::Schema ClientAddonsSchema();

// A copy of the map whose text values that read as an integer, a float or a
// boolean word become that value; nested maps are converted too, lists are
// kept as they are.
ValueMap buildClientAddon(const ValueMap& settings);

// The block as the tenant's `answer` holds it (null when it holds no addon).
// A key or setting the answer leaves out keeps its value in `recorded`, the
// block's current value: the tenant withholds addon credentials.
nlohmann::json ReadClientAddons(const management::wire::AnyMap& answer,
                                const nlohmann::json& recorded);

// The API's addons object for one element of the block: every addon whose
// map holds an entry, and samlp when its block is given.
management::wire::AnyMap buildClientAddons(const nlohmann::json& element);

}  // namespace ossel
