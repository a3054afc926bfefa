// ossel_rule_config: a key and a secret value kept by the tenant for its
// rules. The value is never read back.
#pragma once

#include "framework/resource.h"
#include "management/rule_config.h"

namespace ossel {

framework::Resource newRuleConfig();
management::RuleConfig buildRuleConfig(const framework::ResourceData& d);

}  // namespace ossel
