#include "ossel/resource_ossel_rule.h"

#include "framework/validators.h"
#include "ossel/client_meta.h"
#include "ossel/provider.h"
#include "ossel/resource_data.h"

namespace ossel {

framework::Resource newRule() {
  framework::Resource resource;
  resource.schema = {
      {"name", framework::String().Required().ValidateWith(framework::MatchesPattern(
                   RuleNamePattern(),
                   "Can only contain alphanumeric characters, spaces and '-'. Can neither start "
                   "nor end with '-' or spaces."))},
      {"script", framework::String().Required()},
      {"order", framework::Int().Optional().Computed()},
      {"enabled", framework::Bool().Optional()},
  };
  resource.create = createRule;
  resource.read = readRule;
  resource.update = updateRule;
  resource.del = deleteRule;
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

management::Rule buildRule(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::Rule rule;
  rule.Name = String(data, "name");
  rule.Script = String(data, "script");
  rule.Order = Int(data, "order");
  rule.Enabled = Bool(data, "enabled");
  return rule;
}

common::Status createRule(framework::ResourceData& d, const std::any& meta) {
  management::Rule rule = buildRule(d);
  if (auto status = Api(meta).Rule.Create(rule); !status.ok()) return status;
  d.SetId(rule.GetID());
  return readRule(d, meta);
}

common::Status readRule(framework::ResourceData& d, const std::any& meta) {
  auto rule = Api(meta).Rule.Read(d.Id());
  if (!rule.ok()) {
    if (management::IsNotFound(rule.status())) {
      d.SetId("");
      return {};
    }
    return rule.status();
  }
  d.Set("name", rule->Name);
  d.Set("script", rule->Script);
  d.Set("order", rule->Order);
  d.Set("enabled", rule->Enabled);
  return {};
}

common::Status updateRule(framework::ResourceData& d, const std::any& meta) {
  management::Rule rule = buildRule(d);
  if (auto status = Api(meta).Rule.Update(d.Id(), rule); !status.ok()) return status;
  return readRule(d, meta);
}

common::Status deleteRule(framework::ResourceData& d, const std::any& meta) {
  if (auto status = Api(meta).Rule.Delete(d.Id()); !status.ok()) {
    if (!management::IsNotFound(status)) return status;
    d.SetId("");
  }
  return {};
}

}  // namespace ossel
