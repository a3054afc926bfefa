// ossel_trigger_actions: the actions one trigger runs, in order. Its id is
// the trigger's name.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace ossel {

framework::Resource newTriggerActions();
// Every trigger that runs an action (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListTriggerActions(const std::any& meta);

}  // namespace ossel
