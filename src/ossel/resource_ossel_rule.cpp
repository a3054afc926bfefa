#include "ossel/resource_ossel_rule.h"

#include "framework/validators.h"
#include "management/rule.h"
#include "ossel/client_meta.h"
#include "ossel/provider.h"
#include "ossel/resource_cycles.h"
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
      {"enabled", framework::Bool().Optional().Computed()},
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
  const management::RuleManager rules(Api(meta));
  return CreateThenRead(
      d, meta, [&] { return rules.Create(rule); }, [&] { return rule.GetID(); }, readRule);
}

common::Status readRule(framework::ResourceData& d, const std::any& meta) {
  const management::RuleManager rules(Api(meta));
  return ReadOrGone(d, rules.Read(d.Id()), [&](const management::Rule& rule) {
    d.Set("name", rule.Name);
    d.Set("script", rule.Script);
    d.Set("order", rule.Order);
    d.Set("enabled", rule.Enabled);
    return common::Status();
  });
}

common::Status updateRule(framework::ResourceData& d, const std::any& meta) {
  management::Rule rule = buildRule(d);
  const management::RuleManager rules(Api(meta));
  return UpdatedThenRead(d, meta, rules.Update(d.Id(), rule), readRule);
}

common::Status deleteRule(framework::ResourceData& d, const std::any& meta) {
  return DeleteOrGone(management::RuleManager(Api(meta)).Delete(d.Id()));
}

}  // namespace ossel
