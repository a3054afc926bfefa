// ossel_rule_config: a key and a secret value kept by the tenant for its
// rules. The value is never read back.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct RuleConfig;
}  // namespace management

namespace ossel {

framework::Resource newRuleConfig();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListRuleConfigs(const std::any& meta);
management::RuleConfig buildRuleConfig(const framework::ResourceData& d);

}  // namespace ossel
