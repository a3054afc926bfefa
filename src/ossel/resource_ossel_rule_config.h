// ossel_rule_config: a key and a secret value kept by the tenant for its
// rules. The value is never read back.
#pragma once

#include <any>

#include "common/status.h"
#include "framework/resource.h"
#include "management/rule_config.h"

namespace ossel {

management::RuleConfig buildRuleConfig(const framework::ResourceData& d);
common::Status createRuleConfig(framework::ResourceData& d, const std::any& meta);
common::Status readRuleConfig(framework::ResourceData& d, const std::any& meta);
common::Status updateRuleConfig(framework::ResourceData& d, const std::any& meta);
common::Status deleteRuleConfig(framework::ResourceData& d, const std::any& meta);

}  // namespace ossel
