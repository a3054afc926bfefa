// `data` blocks: objects the configuration reads but does not manage.
#pragma once

#include <string>

#include "common/status.h"
#include "config/config.h"
#include "rpc/schema.h"
#include "text/json_text.h"

namespace cairn_lite {

// Adds each `data.TYPE.NAME` of `data` (the configuration's "data" member)
// to `config.data_sources`, sorted by address.
common::Status ParseDataBlocks(const Json& data, Configuration& config);

// Checks every data source against the served `data_sources` schema: its
// type, its attribute names (with the closest valid name), that it sets
// only arguments and all required ones; and that every reference to a data
// source, and from one, names an attribute its target has.
common::Status CheckDataBlocks(Configuration& config, const ProviderSchema& schema);

// Where a configured block sits, for errors: resource.TYPE.NAME or data.TYPE.NAME.
std::string PlaceOf(const ResourceConfig& block);

// "reference to undeclared resource X" (or data source, with the closest
// declared one).
std::string UndeclaredText(const Configuration& config, const std::string& address);

}  // namespace cairn_lite
