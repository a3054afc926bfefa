// Validating and reading one data source: configuration in, state out.
#pragma once

#include <any>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/lifecycle.h"
#include "framework/resource.h"

namespace framework {

// Checks the arguments against the schema and the lookup groups, without
// contacting anything. `unknown` lists config paths not known yet.
std::vector<Diagnostic> ValidateDataSourceConfig(const DataSource& source, const std::string& type,
                                                 const nlohmann::json& config,
                                                 const std::vector<Path>& unknown);

// Validates, then reads: `new_state` is the state found ({"id", "attributes"}
// with every attribute of the schema), or null with an error diagnostic.
ApplyResult ReadDataSource(const DataSource& source, const std::string& type,
                           const nlohmann::json& config, const std::any& meta);

}  // namespace framework
