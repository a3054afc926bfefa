// ossel_rule: a named script with an execution order and an enabled flag.
#pragma once

#include <any>

#include "common/status.h"
#include "framework/resource.h"
#include "management/rule.h"

namespace ossel {

framework::Resource newRule();
management::Rule buildRule(const framework::ResourceData& d);
common::Status createRule(framework::ResourceData& d, const std::any& meta);
common::Status readRule(framework::ResourceData& d, const std::any& meta);
common::Status updateRule(framework::ResourceData& d, const std::any& meta);
common::Status deleteRule(framework::ResourceData& d, const std::any& meta);

}  // namespace ossel
