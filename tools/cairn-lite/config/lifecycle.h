// A resource's `lifecycle`: attribute paths whose configured value is not
// compared once the resource exists.
#pragma once

#include <string>

#include "common/status.h"
#include "config/config.h"
#include "rpc/schema.h"
#include "text/json_text.h"

namespace cairn_lite {

// "options.0.scripts" -> ["options", 0, "scripts"]: digits after the first
// part are an index (written without leading zeros; "007" stays a key).
// Empty parts are kept, for CheckAttributePath to refuse as written.
Json ParseAttributePath(const std::string& text);
// The text of a path; AttributePathText(ParseAttributePath(t)) is t.
std::string AttributePathText(const Json& path);

// An error naming the path and the closest valid one when `path` is not a
// path (empty, or a part of it empty) or names no attribute of `schema` (of
// resource type `type`): an attribute, an attribute inside a block element,
// or an entry of a map.
common::Status CheckAttributePath(const Json& path, const BlockSchema& schema,
                                  const std::string& type);

inline bool HasIgnoredChanges(const Lifecycle& l) {
  return l.ignore_all || !l.ignore_changes.empty();
}

// The configuration as planned against an existing resource: each ignored
// path holds the prior state's value (absent when the prior has none), and
// the paths of `unknown` beneath it are dropped. A path through a set
// stands for the whole set, whose elements have no lasting index.
void ApplyIgnoreChanges(const Lifecycle& lifecycle, const BlockSchema& schema,
                        const Json& prior_attributes, Json& config, Json& unknown);

}  // namespace cairn_lite
