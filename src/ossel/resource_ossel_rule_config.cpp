#include "ossel/resource_ossel_rule_config.h"

#include "ossel/client_meta.h"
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
  if (auto status = Api(meta).RuleConfig.Upsert(key, config); !status.ok()) return status;
  d.SetId(config.GetKey());
  return readRuleConfig(d, meta);
}

common::Status readRuleConfig(framework::ResourceData& d, const std::any& meta) {
  auto config = Api(meta).RuleConfig.Read(d.Id());
  if (!config.ok()) {
    if (management::IsNotFound(config.status())) {
      d.SetId("");
      return {};
    }
    return config.status();
  }
  d.Set("key", config->Key);
  return {};
}

common::Status updateRuleConfig(framework::ResourceData& d, const std::any& meta) {
  management::RuleConfig config = buildRuleConfig(d);
  config.Key.reset();
  if (auto status = Api(meta).RuleConfig.Upsert(d.Id(), config); !status.ok()) return status;
  return readRuleConfig(d, meta);
}

common::Status deleteRuleConfig(framework::ResourceData& d, const std::any& meta) {
  if (auto status = Api(meta).RuleConfig.Delete(d.Id()); !status.ok()) {
    if (!management::IsNotFound(status)) return status;
    d.SetId("");
  }
  return {};
}

}  // namespace ossel
