// Which configured values are secret: sensitive variables, sensitive
// outputs, sensitive attributes of the schema, and everything derived from
// one through references.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "rpc/schema.h"
#include "text/json_text.h"

namespace cairn_lite {

struct Sensitivity {
  // Resource address -> paths of its configuration whose value is derived
  // from a sensitive one.
  std::map<std::string, std::vector<Json>> attributes;
  std::set<std::string> locals;
  std::set<std::string> outputs;  // marked sensitive, or derived from a sensitive value
  bool provider = false;          // a provider setting is
};

Sensitivity FindSensitive(const Configuration& config, const ProviderSchema& schema);

// `schema` with the attribute each path lands on marked sensitive (inside a
// block, the attribute of every element).
BlockSchema MarkedSensitive(const BlockSchema& schema, const std::vector<Json>& paths);

// The schema for showing values: each resource with derived secrets gets
// its own marked schema in `instances`.
ProviderSchema SchemaForDisplay(const ProviderSchema& schema, const Configuration& config,
                                const Sensitivity& sensitivity);

// The texts of sensitive variables' values, to keep out of messages.
std::vector<std::string> SecretTexts(const Configuration& config);

// `text` with every secret replaced by "(sensitive)".
std::string Redacted(std::string text, const std::vector<std::string>& secrets);
// `value` with every text in it so treated: values the plug-in derives
// from a secret (a name built from it, say) stay hidden too.
Json RedactedValue(const Json& value, const std::vector<std::string>& secrets);

}  // namespace cairn_lite
