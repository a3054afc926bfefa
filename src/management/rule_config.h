// Rule configuration values: key/value pairs stored by the tenant.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "management/crud_manager.h"
#include "management/list_options.h"
#include "management/wire.h"

namespace management {

class Management;

#define OSSEL_RULE_CONFIG_FIELDS(X)                     \
  X(std::optional<std::string>, Key, "key", kOmitEmpty) \
  X(std::optional<std::string>, Value, "value", kOmitEmpty)

struct RuleConfig {
  OSSEL_RECORD_BODY(RuleConfig, OSSEL_RULE_CONFIG_FIELDS)
};

// The family has no POST or PATCH, so only the base's Delete and its
// unpaged List are offered.
class RuleConfigManager : private CrudManager<RuleConfig, std::vector<RuleConfig>> {
 public:
  explicit RuleConfigManager(const Management& management)
      : CrudManager(management, "rules-configs", ListDefaults::kNone) {}

  // PUT of whatever config holds; fills it from the answer.
  common::Status Upsert(const std::string& key, RuleConfig& config) const;
  // There is no single read: lists all values and picks the first whose
  // key matches exactly.
  common::StatusOr<RuleConfig> Read(const std::string& key) const;
  using CrudManager::Delete;
  using CrudManager::List;
};

}  // namespace management
