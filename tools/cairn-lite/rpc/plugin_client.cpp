#include "rpc/plugin_client.h"

#include <cstdio>

namespace cairn_lite {

using common::Status;

Status DiagnosticsStatus(const Json& result) {
  if (!result.is_object() || !result.contains("diagnostics") || !result["diagnostics"].is_array()) {
    return Status();
  }
  std::string errors;
  for (const auto& d : result["diagnostics"]) {
    if (!d.is_object()) continue;
    std::string summary = d.value("summary", "");
    if (d.value("severity", "error") == "warning") {
      std::fprintf(stderr, "Warning: %s\n", summary.c_str());
      continue;
    }
    if (!errors.empty()) errors += "; ";
    errors += summary;
  }
  if (errors.empty()) return Status();
  return Status::Error(errors);
}

common::StatusOr<std::unique_ptr<PluginClient>> PluginClient::Launch(const std::string& path,
                                                                     const std::string& log_path) {
  auto process = PluginProcess::Start(path, log_path);
  if (!process.ok()) return process.status();
  return std::make_unique<PluginClient>(std::make_unique<RpcClient>(std::move(*process)));
}

common::StatusOr<ProviderSchema> PluginClient::Schema() {
  auto r = rpc_->Call("schema", Json::object());
  if (!r.ok()) return r.status();
  return ParseProviderSchema(*r);
}

Status PluginClient::ValidateProviderConfig(const Json& config, const Json& unknown) {
  auto r = rpc_->Call("validate_provider_config", {{"config", config}, {"unknown", unknown}});
  if (!r.ok()) return r.status();
  return DiagnosticsStatus(*r);
}

Status PluginClient::ConfigureProvider(const Json& config) {
  auto r = rpc_->Call("configure_provider", {{"config", config}});
  if (!r.ok()) return r.status();
  return DiagnosticsStatus(*r);
}

Status PluginClient::ValidateResourceConfig(const std::string& type, const Json& config,
                                            const Json& unknown) {
  auto r = rpc_->Call("validate_resource_config",
                      {{"type", type}, {"config", config}, {"unknown", unknown}});
  if (!r.ok()) return r.status();
  return DiagnosticsStatus(*r);
}

common::StatusOr<PlanAnswer> PluginClient::PlanResourceChange(const std::string& type,
                                                              const Json& prior, const Json& config,
                                                              const Json& unknown) {
  auto r = rpc_->Call(
      "plan_resource_change",
      {{"type", type}, {"prior_state", prior}, {"config", config}, {"unknown", unknown}});
  if (!r.ok()) return r.status();
  Status s = DiagnosticsStatus(*r);
  if (!s.ok()) return s;
  PlanAnswer plan;
  const Json& j = *r;
  if (!j.is_object() || !j.contains("action") || !j["action"].is_string()) {
    return Status::Error("plug-in plan answer without an action");
  }
  plan.action = j["action"].get<std::string>();
  plan.planned_state = j.value("planned_state", Json());
  if (j.contains("unknown") && j["unknown"].is_array()) plan.unknown = j["unknown"];
  if (j.contains("requires_replace") && j["requires_replace"].is_array()) {
    plan.requires_replace = j["requires_replace"];
  }
  return plan;
}

ApplyAnswer PluginClient::ApplyResourceChange(const std::string& type, const Json& prior,
                                              const Json& planned, const Json& unknown,
                                              const Json& config) {
  ApplyAnswer out;
  auto r = rpc_->Call("apply_resource_change",
                      {{"type", type},
                       {"prior_state", prior},
                       {"planned_state", planned},
                       {"unknown", unknown},
                       {"config", config}},
                      &out.sent);
  if (!r.ok()) {
    // Nothing is known about the outcome: keep what we had.
    out.new_state = prior;
    out.status = r.status();
    return out;
  }
  out.answered = true;
  out.new_state = r->is_object() ? r->value("new_state", Json()) : Json();
  out.status = DiagnosticsStatus(*r);
  return out;
}

common::StatusOr<Json> PluginClient::ReadResource(const std::string& type, const Json& state) {
  auto r = rpc_->Call("read_resource", {{"type", type}, {"state", state}});
  if (!r.ok()) return r.status();
  Status s = DiagnosticsStatus(*r);
  if (!s.ok()) return s;
  return r->is_object() ? r->value("new_state", Json()) : Json();
}

common::StatusOr<Json> PluginClient::ImportResource(const std::string& type,
                                                    const std::string& id) {
  auto r = rpc_->Call("import_resource", {{"type", type}, {"id", id}});
  if (!r.ok()) return r.status();
  Status s = DiagnosticsStatus(*r);
  if (!s.ok()) return s;
  return r->is_object() ? r->value("state", Json()) : Json();
}

common::StatusOr<std::vector<std::string>> PluginClient::ListResourceIds(const std::string& type) {
  auto r = rpc_->Call("list_resource_ids", {{"type", type}});
  if (!r.ok()) return r.status();
  Status s = DiagnosticsStatus(*r);
  if (!s.ok()) return s;
  std::vector<std::string> ids;
  const Json list = r->is_object() ? r->value("ids", Json::array()) : Json::array();
  if (!list.is_array()) return Status::Error("list_resource_ids: \"ids\" is not an array");
  for (const auto& id : list) {
    if (!id.is_string()) return Status::Error("list_resource_ids: an id that is not a text");
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

}  // namespace cairn_lite
