// ossel_action: code the tenant builds and, when asked, deploys; triggers
// run it once it is bound to them (ossel_trigger_actions).
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct Action;
}  // namespace management

namespace ossel {

framework::Resource newAction();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListActions(const std::any& meta);
// A read of each state of a batch, from the listing where that is cheaper
// (see ossel/type_table.h).
std::vector<common::Status> ReadListedActions(std::vector<framework::ResourceData>& batch,
                                              const std::any& meta);
// The ids of the objects the configuration describes (see ossel/type_table.h).
common::StatusOr<std::vector<std::string>> FindActions(const framework::ResourceData& d,
                                                       const std::any& meta);
management::Action buildAction(const framework::ResourceData& d);

}  // namespace ossel
