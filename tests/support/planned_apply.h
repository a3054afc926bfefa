// Plans a configuration the way the host does and hands back the resource
// data an apply then gives the create or update callback: what builders see.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "framework/lifecycle.h"

namespace test_support {

struct PlannedApply {
  framework::PlanResult plan;
  framework::ResourceData data;
};

// `prior` is the recorded attributes (null: a create), held under `id`; the
// apply also hands over `config` as written. A
// replace reaches the callbacks as a delete and then a create, so its data
// has no prior. The data refers to `resource`, which must outlive it.
inline PlannedApply PlanThenApply(const framework::Resource& resource, const std::string& type,
                                  const nlohmann::json& prior, const nlohmann::json& config,
                                  const std::string& id = "id1") {
  const nlohmann::json prior_state =
      prior.is_null() ? nlohmann::json() : nlohmann::json{{"id", id}, {"attributes", prior}};
  framework::PlanResult plan = framework::PlanChange(resource, type, prior_state, config, {});
  EXPECT_FALSE(framework::HasError(plan.diagnostics)) << plan.diagnostics.front().summary;
  const bool is_new = prior.is_null() || plan.action == "replace";
  framework::ResourceData data = framework::DataForApply(
      resource, is_new ? nlohmann::json() : prior_state, plan.planned_state, plan.unknown, config);
  return {std::move(plan), std::move(data)};
}

// Only the data, for tests that do not look at the plan.
inline framework::ResourceData PlannedData(const framework::Resource& resource,
                                           const std::string& type, const nlohmann::json& prior,
                                           const nlohmann::json& config) {
  return PlanThenApply(resource, type, prior, config).data;
}

}  // namespace test_support
