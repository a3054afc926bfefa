/*
 * Writes rule configs by key and looks one up by searching the full listing.
 */
#include "management/rule_config.h"

#include "management/crud_manager_impl.h"

namespace management {

template class CrudManager<RuleConfig, std::vector<RuleConfig>>;

common::Status RuleConfigManager::Upsert(const std::string& key, RuleConfig& config) const {
  // The path takes its key from the argument, not from config.
  return management_.request("PUT", management_.uri(root_, key), &config);
}

common::StatusOr<RuleConfig> RuleConfigManager::Read(const std::string& key) const {
  auto all = List();
  if (!all.ok()) return all.status();
  for (const auto& config : *all) {
    if (config.GetKey() == key) return config;
  }
  // No request answered this 404; it is built here so a missing key looks like a tenant's "not
  // found".
  return NewManagementError(404, "Not Found", "Rule config not found");
}

}  // namespace management
