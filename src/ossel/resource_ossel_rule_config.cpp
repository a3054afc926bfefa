#include "ossel/resource_ossel_rule_config.h"

#include "management/rule_config.h"
#include "ossel/client_meta.h"
#include "ossel/resource_cycles.h"
#include "ossel/resource_data.h"

namespace ossel {

management::RuleConfig buildRuleConfig(const framework::ResourceData& d) {
  const ResourceDataView data(d);
  management::RuleConfig config;
  config.Key = String(data, "key");
  config.Value = String(data, "value");
  return config;
}

common::Status createRuleConfig(framework::ResourceData& d, const std::any& meta) {
  management::RuleConfig config = buildRuleConfig(d);
  const std::string key = config.GetKey();
  config.Key.reset();  // the key travels in the path only
  return CreateThenRead(
      d, meta, [&] { return management::RuleConfigManager(Api(meta)).Upsert(key, config); },
      [&] { return config.GetKey(); }, readRuleConfig);
}

common::Status readRuleConfig(framework::ResourceData& d, const std::any& meta) {
  return ReadOrGone(d, management::RuleConfigManager(Api(meta)).Read(d.Id()),
                    [&](const management::RuleConfig& config) { d.Set("key", config.Key); });
}

common::Status updateRuleConfig(framework::ResourceData& d, const std::any& meta) {
  management::RuleConfig config = buildRuleConfig(d);
  config.Key.reset();
  const management::RuleConfigManager configs(Api(meta));
  return UpdatedThenRead(d, meta, configs.Upsert(d.Id(), config), readRuleConfig);
}

common::Status deleteRuleConfig(framework::ResourceData& d, const std::any& meta) {
  return DeleteOrGone(management::RuleConfigManager(Api(meta)).Delete(d.Id()));
}

}  // namespace ossel
