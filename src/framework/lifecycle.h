// Planning, applying, reading and importing one resource instance. States
// are protocol states: {"id": TEXT, "attributes": {...}} or null.
#pragma once

#include <any>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/resource.h"

namespace framework {

struct Diagnostic {
  std::string severity = "error";  // "error" or "warning"
  std::string summary;
  std::optional<Path> path;
  // The request was sent and no answer came: what it asked may have been done.
  bool outcome_unknown = false;
};
nlohmann::json ToJson(const Diagnostic& diagnostic);
bool HasError(const std::vector<Diagnostic>& diagnostics);

// Checks a configuration object (null: empty) against a schema. `unknown`
// lists config paths whose values are not known yet. `owner` names the
// resource type in messages.
std::vector<Diagnostic> ValidateConfig(const Schema& schema, const nlohmann::json& config,
                                       const std::vector<Path>& unknown, const std::string& owner);

// ValidateConfig, then the resource's own check when the schema's pass.
std::vector<Diagnostic> ValidateResource(const Resource& resource, const nlohmann::json& config,
                                         const std::vector<Path>& unknown, const std::string& type);

// The configuration with defaults filled in for attributes it leaves out
// (environment defaults included), blocks given as one object wrapped in
// an array.
nlohmann::json WithDefaults(const Schema& schema, const nlohmann::json& config);

struct PlanResult {
  std::string action = "no-op";  // create, update, replace, delete, no-op
  nlohmann::json planned_state;
  std::vector<Path> unknown;           // ["id"], ["attributes", NAME, ...]
  std::vector<Path> requires_replace;  // [NAME, ...]
  std::vector<Diagnostic> diagnostics;
};

PlanResult PlanChange(const Resource& resource, const std::string& type,
                      const nlohmann::json& prior_state, const nlohmann::json& config,
                      const std::vector<Path>& config_unknown);

struct ApplyResult {
  nlohmann::json new_state;  // null: gone
  std::vector<Diagnostic> diagnostics;
};

// The resource data a create (`prior_state` null) or an update callback is
// handed for `planned_state`; `unknown` is the plan's list (["id"],
// ["attributes", ...]); `config` the configuration as written. It refers to
// the resource's schema.
ResourceData DataForApply(const Resource& resource, const nlohmann::json& prior_state,
                          const nlohmann::json& planned_state, const std::vector<Path>& unknown,
                          const nlohmann::json& config = nullptr);

// `unknown` is the plan's list (["id"], ["attributes", ...]); `config` the
// configuration as written.
ApplyResult ApplyChange(const Resource& resource, const nlohmann::json& prior_state,
                        const nlohmann::json& planned_state, const std::vector<Path>& unknown,
                        const std::any& meta, const nlohmann::json& config = nullptr);
ApplyResult ReadResource(const Resource& resource, const nlohmann::json& state,
                         const std::any& meta);
// Reads each state of `states` (null ones answer null) as ReadResource
// would, through the resource's batch read when it has one.
std::vector<ApplyResult> ReadResources(const Resource& resource,
                                       const std::vector<nlohmann::json>& states,
                                       const std::any& meta);
ApplyResult ImportResource(const Resource& resource, const std::string& id, const std::any& meta);

// The schema in the protocol's form.
nlohmann::json SchemaToJson(const Schema& schema, bool updatable);

}  // namespace framework
