// `${TYPE.NAME.ATTR}` references inside configuration strings.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/status.h"
#include "text/json_text.h"

namespace cairn_lite {

struct Reference {
  std::string address;  // TYPE.NAME, or data.TYPE.NAME for a data source
  Json path;            // ["id"] or [ATTR, key-or-index, ...]
};

// A resource's value as far as it is known: {"id","attributes"} plus the
// paths (["id"], ["attributes", ...]) not known yet.
struct KnownResource {
  Json state;
  Json unknown = Json::array();
};

// Addresses referenced anywhere in `body`; errors on a malformed reference.
common::StatusOr<std::set<std::string>> ReferencedAddresses(const Json& body);

// Every reference in `body` with the path of the value that holds it.
struct PlacedReference {
  Json path;  // keys and indexes into `body`
  Reference ref;
};
common::StatusOr<std::vector<PlacedReference>> ReferencesIn(const Json& body);

// The value of a resource, or nullptr while nothing of it is known.
using ResourceLookup = std::function<const KnownResource*(const std::string& address)>;

struct ResolvedConfig {
  Json config;                   // references substituted; unknown values are null
  Json unknown = Json::array();  // paths of `config` that wait for another resource
};

common::StatusOr<ResolvedConfig> ResolveReferences(const Json& body, const ResourceLookup& lookup);

}  // namespace cairn_lite
