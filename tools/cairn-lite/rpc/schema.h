// The plug-in's schema answer, in the shape the host needs for checking
// configurations and hiding sensitive values.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "text/json_text.h"

namespace cairn_lite {

struct BlockSchema;

// Another type's attribute whose value an attribute copies ("id": the id).
struct AttributeReference {
  std::string type;
  std::string attribute;
  // The referenced object's list that the resource owns element by element.
  std::string owns_list{};
};

struct AttributeSchema {
  std::string type;                    // string, bool, int, float, list, set, map
  std::string element;                 // element kind of scalar collections
  std::shared_ptr<BlockSchema> block;  // element schema of list/set of block
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  bool derived_secret = false;  // sensitive because its configured value comes from a secret
  bool force_new = false;
  std::optional<long long> max_items;
  std::optional<AttributeReference> references;  // a text, or each text of a list or set
  std::optional<Json> default_value;             // what leaving the setting out gives
  // Used only while this top-level attribute holds one of these values.
  std::optional<std::pair<std::string, std::vector<std::string>>> applies_when;
  // Names the tenant's own object of a type, one no lister returns.
  std::optional<AttributeReference> tenant_object;
};

struct BlockSchema {
  std::map<std::string, AttributeSchema> attributes;
  bool updatable = true;
};

struct ProviderSchema {
  BlockSchema provider;
  std::map<std::string, BlockSchema> resources;
  // For showing values: the schema of one resource (by address) whose
  // configuration derives values from secrets, those marked sensitive.
  std::map<std::string, BlockSchema> instances;
  std::map<std::string, BlockSchema> data_sources;  // empty from a plug-in that serves none
  Json raw;                                         // the answer as sent, for `schema`
};

common::StatusOr<ProviderSchema> ParseProviderSchema(const Json& answer);

}  // namespace cairn_lite
