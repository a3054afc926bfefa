#include "management/rule_config.h"

#include "management/management.h"

namespace management {

common::Status RuleConfigManager::Upsert(const std::string& key, RuleConfig& config) const {
  return management_.request("PUT", management_.uri("rules-configs", key), &config);
}

common::StatusOr<RuleConfig> RuleConfigManager::Read(const std::string& key) const {
  auto all = List();
  if (!all.ok()) return all.status();
  for (const auto& config : *all) {
    if (config.GetKey() == key) return config;
  }
  return NewManagementError(404, "Not Found", "Rule config not found");
}

common::Status RuleConfigManager::Delete(const std::string& key) const {
  return management_.request("DELETE", management_.uri("rules-configs", key), nullptr);
}

common::StatusOr<std::vector<RuleConfig>> RuleConfigManager::List(
    std::vector<ListOption> options) const {
  std::optional<std::vector<RuleConfig>> holder;
  auto status = management_.request("GET", management_.uri("rules-configs") + q(options), &holder);
  if (!status.ok()) return status;
  return holder.value_or(std::vector<RuleConfig>{});
}

}  // namespace management
