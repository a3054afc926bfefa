#include "management/rule.h"

#include "management/management.h"

namespace management {

common::Status RuleManager::Create(Rule& rule) const {
  return management_.request("POST", management_.uri("rules"), &rule);
}

common::StatusOr<Rule> RuleManager::Read(const std::string& id) const {
  std::optional<Rule> holder;
  auto status = management_.request("GET", management_.uri("rules", id), &holder);
  if (!status.ok()) return status;
  return holder.value_or(Rule{});
}

common::Status RuleManager::Update(const std::string& id, Rule& rule) const {
  return management_.request("PATCH", management_.uri("rules", id), &rule);
}

common::Status RuleManager::Delete(const std::string& id) const {
  return management_.request("DELETE", management_.uri("rules", id), nullptr);
}

common::StatusOr<RuleList> RuleManager::List(std::vector<ListOption> options) const {
  std::optional<RuleList> holder;
  auto status = management_.request(
      "GET", management_.uri("rules") + q(defaults(std::move(options))), &holder);
  if (!status.ok()) return status;
  return holder.value_or(RuleList{});
}

}  // namespace management
