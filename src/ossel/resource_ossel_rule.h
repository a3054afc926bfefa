// ossel_rule: a named script with an execution order and an enabled flag.
#pragma once

#include "framework/resource.h"
#include "management/rule.h"

namespace ossel {

framework::Resource newRule();
management::Rule buildRule(const framework::ResourceData& d);

}  // namespace ossel
