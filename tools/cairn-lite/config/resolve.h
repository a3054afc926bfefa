// Configured values as the plug-in gets them: references substituted
// (variables, locals and resources), types converted, ignored changes
// taking the prior state's values.
#pragma once

#include <map>
#include <string>

#include "common/status.h"
#include "config/config.h"
#include "config/references.h"
#include "text/json_text.h"

namespace cairn_lite {

// Answers `var.NAME` and `local.NAME` from the configuration, everything
// else from `resources`. A local is worked out when asked, through the same
// lookup, so it is as known as what it refers to.
ResourceLookup WithConfigValues(const Configuration& config, const ResourceLookup& resources);

// The configuration of `rc` for planning against `prior` ({"id",
// "attributes"}, null when the resource does not exist yet): only once it
// exists do ignored paths take the prior values.
common::StatusOr<ResolvedConfig> ResolveResource(const Configuration& config,
                                                 const ResourceConfig& rc,
                                                 const ResourceLookup& resources,
                                                 const Json& prior);

// A data source's arguments: references substituted, types converted by
// the data source's schema.
common::StatusOr<ResolvedConfig> ResolveDataSource(const Configuration& config,
                                                   const ResourceConfig& dc,
                                                   const ResourceLookup& resources);

// The provider settings with variables and locals substituted and types
// converted.
common::StatusOr<Json> ResolveProvider(const Configuration& config, const BlockSchema& schema);

struct OutputValue {
  Json value;  // null while unknown
  bool known = true;
  bool sensitive = false;
};

// Every output's value from what `resources` knows; sensitive when marked
// so or derived from a sensitive value.
common::StatusOr<std::map<std::string, OutputValue>> EvaluateOutputs(
    const Configuration& config, const ProviderSchema& schema, const ResourceLookup& resources);

}  // namespace cairn_lite
