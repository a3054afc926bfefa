// Plans a configuration the way the host does and hands back the resource
// data an apply then gives the create or update callback: what builders see.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "framework/lifecycle.h"

namespace test_support {

// The plan of `config` against the recorded attributes `prior` (null: a
// create), held under `id`; alone, for tests that expect it to fail or read
// only its action.
framework::PlanResult PlanOnly(const framework::Resource& resource, const std::string& type,
                               const nlohmann::json& prior, const nlohmann::json& config,
                               const std::string& id = "id1");

struct PlannedApply {
  framework::PlanResult plan;
  framework::ResourceData data;
};

// The plan as PlanOnly makes it and the data its apply hands over, `config`
// as written included. A plan with an error fails the test with its
// messages. A replace reaches the callbacks as a delete and then a create,
// so its data has no prior. The data refers to `resource`, which must
// outlive it.
PlannedApply PlanThenApply(const framework::Resource& resource, const std::string& type,
                           const nlohmann::json& prior, const nlohmann::json& config,
                           const std::string& id = "id1");

// Only the data, for tests that do not look at the plan.
framework::ResourceData PlannedData(const framework::Resource& resource, const std::string& type,
                                    const nlohmann::json& prior, const nlohmann::json& config,
                                    const std::string& id = "id1");

// What an earlier apply of `config` recorded, with the values only the
// service knows left absent.
nlohmann::json RecordedAttributes(const framework::Resource& resource, const std::string& type,
                                  const nlohmann::json& config);

}  // namespace test_support
