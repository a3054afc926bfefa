/*
 * Stores a value under a key with one upsert request, the key doubling as the resource's id.
 * Create and Update build the same object and clear its key before sending; Create puts the
 * configured key in the path, Update the id already held.
 */
#include "ossel/resource_ossel_rule_config.h"

#include "management/rule_config.h"
#include "ossel/client_meta.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"
#include "ossel/standard_type.h"
#include "ossel/wire_binding.h"

namespace ossel {
namespace {

using management::RuleConfig;
using Row = Bound<RuleConfig>;

const Binding<RuleConfig>& RuleConfigFields() {
  static const Binding<RuleConfig> fields = {
      // A key is the value's identity, so a new key replaces the resource.
      {"key", framework::String().Required().ForceNew(), &RuleConfig::Key},
      Row("value", framework::String().Required().Sensitive(), &RuleConfig::Value)
          .Read(ReadBack::kNever),
  };
  return fields;
}

// The family has a PUT only; its reads and deletes are the standard ones.
using RuleConfigType = StandardType<management::RuleConfigManager, RuleConfig>;

const RuleConfigType& Type() {
  static const RuleConfigType type{RuleConfigFields(), buildRuleConfig, &RuleConfig::Key};
  return type;
}

common::Status Read(framework::ResourceData& d, const std::any& meta) {
  return Type().Read(d, meta);
}

common::Status Create(framework::ResourceData& d, const std::any& meta) {
  RuleConfig config = buildRuleConfig(d);
  // Copied before the reset below, which empties the member it comes from.
  const std::string key = config.GetKey();
  config.Key.reset();  // the key travels in the path only
  // The id is read from config after the request. Since the key was reset, a key found there was
  // put in by Upsert.
  return CreateThenRead(
      d, meta, [&] { return management::RuleConfigManager(Api(meta)).Upsert(key, config); },
      [&] { return config.GetKey(); }, Read);
}

common::Status Update(framework::ResourceData& d, const std::any& meta) {
  RuleConfig config = buildRuleConfig(d);
  config.Key.reset();
  // The id can stand for the key here, because a changed key replaces the resource and never
  // reaches an update.
  return UpdatedThenRead(d, meta, management::RuleConfigManager(Api(meta)).Upsert(d.Id(), config),
                         Read);
}

}  // namespace

framework::Resource newRuleConfig() {
  return ResourceOf(RuleConfigFields().Schema(), Create, Read, Update, RuleConfigType::Delete);
}

management::RuleConfig buildRuleConfig(const framework::ResourceData& d) {
  return RuleConfigFields().Build(d);
}

ListedIds ListRuleConfigs(const std::any& meta) {
  auto all = management::RuleConfigManager(Api(meta)).List();
  // A failed listing passes its status on; a tenant without configs gives an empty list.
  if (!all.ok()) return all.status();
  std::vector<std::string> ids;
  for (const auto& config : *all) ids.push_back(config.GetKey());
  return ids;
}

}  // namespace ossel
