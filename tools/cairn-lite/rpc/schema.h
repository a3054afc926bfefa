// The plug-in's schema answer, in the shape the host needs for checking
// configurations and hiding sensitive values.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/status.h"
#include "text/json_text.h"

namespace cairn_lite {

struct BlockSchema;

struct AttributeSchema {
  std::string type;                    // string, bool, int, float, list, set, map
  std::string element;                 // element kind of scalar collections
  std::shared_ptr<BlockSchema> block;  // element schema of list/set of block
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  bool force_new = false;
  std::optional<long long> max_items;
};

struct BlockSchema {
  std::map<std::string, AttributeSchema> attributes;
  bool updatable = true;
};

struct ProviderSchema {
  BlockSchema provider;
  std::map<std::string, BlockSchema> resources;
  Json raw;  // the answer as sent, for `schema`
};

common::StatusOr<ProviderSchema> ParseProviderSchema(const Json& answer);

}  // namespace cairn_lite
