// ossel_rule: a named script with an execution order and an enabled flag.
#pragma once

#include <any>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"

namespace management {
struct Rule;
}  // namespace management

namespace ossel {

framework::Resource newRule();
// Every object's id, as the importer takes it (see ossel/listed_ids.h).
common::StatusOr<std::vector<std::string>> ListRules(const std::any& meta);
// A read of each state of a batch, from the listing where that is cheaper
// (see ossel/type_table.h).
std::vector<common::Status> ReadListedRules(std::vector<framework::ResourceData>& batch,
                                            const std::any& meta);
// The ids of the objects the configuration describes (see ossel/type_table.h).
common::StatusOr<std::vector<std::string>> FindRules(const framework::ResourceData& d,
                                                     const std::any& meta);
management::Rule buildRule(const framework::ResourceData& d);

}  // namespace ossel
