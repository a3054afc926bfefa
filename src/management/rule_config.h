// Rule configuration values: key/value pairs stored by the tenant.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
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

class RuleConfigManager {
 public:
  explicit RuleConfigManager(const Management& management) : management_(management) {}

  // PUT of whatever config holds; fills it from the answer.
  common::Status Upsert(const std::string& key, RuleConfig& config) const;
  // There is no single read: lists all values and picks the first whose
  // key matches exactly.
  common::StatusOr<RuleConfig> Read(const std::string& key) const;
  common::Status Delete(const std::string& key) const;
  common::StatusOr<std::vector<RuleConfig>> List(std::vector<ListOption> options = {}) const;

 private:
  const Management& management_;
};

}  // namespace management
