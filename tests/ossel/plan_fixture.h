// Plans a configuration against recorded attributes the way the host does
// and hands back the resource data an apply then gives the callback.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/lifecycle.h"

namespace ossel::testing {

struct Planned {
  framework::PlanResult plan;
  std::optional<framework::ResourceData> data;
};

// `prior` null plans a create. A replace reaches the callbacks as a create.
inline Planned PlanApply(const framework::Resource& resource, const std::string& type,
                         const nlohmann::json& prior, const nlohmann::json& config) {
  Planned out;
  const nlohmann::json prior_state =
      prior.is_null() ? nlohmann::json() : nlohmann::json{{"id", "id-1"}, {"attributes", prior}};
  out.plan = framework::PlanChange(resource, type, prior_state, config, {});
  if (framework::HasError(out.plan.diagnostics)) return out;
  const bool is_new = prior.is_null() || out.plan.action == "replace";
  out.data.emplace(framework::DataForApply(resource, is_new ? nlohmann::json() : prior_state,
                                           out.plan.planned_state, out.plan.unknown, config));
  return out;
}

}  // namespace ossel::testing
