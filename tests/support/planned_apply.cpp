/*
 * Runs the framework's plan step and, from its result, builds the data that a callback would
 * receive in an apply. PlanOnly wraps the prior attributes as a state and plans; PlanThenApply
 * adds the apply data, and PlannedData keeps just that part. RecordedAttributes goes the other
 * way, turning a planned create into attributes usable as a later prior.
 */
#include "planned_apply.h"

#include <gtest/gtest.h>

namespace test_support {
namespace {

// A null prior must stay null, because wrapping it with an id would make a create look like an
// update.
nlohmann::json PriorState(const nlohmann::json& prior, const std::string& id) {
  return prior.is_null() ? nlohmann::json() : nlohmann::json{{"id", id}, {"attributes", prior}};
}

// Every error of the plan, so the failure says what went wrong.
std::string ErrorSummaries(const std::vector<framework::Diagnostic>& diagnostics) {
  std::string out;
  for (const auto& diagnostic : diagnostics) {
    if (diagnostic.severity != "error") continue;
    out += (out.empty() ? "" : "; ") + diagnostic.summary;
  }
  return out;
}

}  // namespace

framework::PlanResult PlanOnly(const framework::Resource& resource, const std::string& type,
                               const nlohmann::json& prior, const nlohmann::json& config,
                               const std::string& id) {
  return framework::PlanChange(resource, type, PriorState(prior, id), config, {});
}

PlannedApply PlanThenApply(const framework::Resource& resource, const std::string& type,
                           const nlohmann::json& prior, const nlohmann::json& config,
                           const std::string& id) {
  framework::PlanResult plan = PlanOnly(resource, type, prior, config, id);
  if (framework::HasError(plan.diagnostics)) {
    // Records the failure without stopping, so the caller still gets a result.
    ADD_FAILURE() << "the plan failed: " << ErrorSummaries(plan.diagnostics);
  }
  const bool is_new = prior.is_null() || plan.action == "replace";
  framework::ResourceData data =
      framework::DataForApply(resource, is_new ? nlohmann::json() : PriorState(prior, id),
                              plan.planned_state, plan.unknown, config);
  // The plan is moved out only after the data has been built from it.
  return {std::move(plan), std::move(data)};
}

framework::ResourceData PlannedData(const framework::Resource& resource, const std::string& type,
                                    const nlohmann::json& prior, const nlohmann::json& config,
                                    const std::string& id) {
  return PlanThenApply(resource, type, prior, config, id).data;
}

nlohmann::json RecordedAttributes(const framework::Resource& resource, const std::string& type,
                                  const nlohmann::json& config) {
  framework::PlanResult plan = PlanOnly(resource, type, nullptr, config);
  nlohmann::json attributes = plan.planned_state["attributes"];
  for (const auto& path : plan.unknown) {
    // A path of two steps names a whole attribute in its second step, such as "order", and that
    // attribute is dropped. Longer paths point inside a value and leave it in place.
    if (path.size() == 2) attributes.erase(path[1].get<std::string>());
  }
  return attributes;
}

}  // namespace test_support
