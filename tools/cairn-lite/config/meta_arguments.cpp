/*
 * Pulls the names the host acts on out of a block's body and stores their values in the block's
 * own fields. TakeMetaArguments walks the table from MetaArguments in order and hands each value
 * found to that row's function, which checks and stores it. The first failure ends the walk.
 */
#include "config/meta_arguments.h"

namespace cairn_lite {

namespace {

using common::Status;

// A null value counts as no dependencies. Entries are appended as they are checked, so those
// before a non-string one are already in `block.depends_on` when the error returns.
Status TakeDependsOn(const Json& deps, ResourceConfig& block, const std::string& where) {
  const Status invalid = Status::Error(where + ": depends_on must be a list of addresses",
                                       common::ErrorKind::kInvalidArgument);
  if (!deps.is_null() && !deps.is_array()) return invalid;
  for (const auto& d : deps.is_array() ? deps : Json::array()) {
    if (!d.is_string()) return invalid;
    block.depends_on.push_back(d.get<std::string>());
  }
  return Status();
}

Status TakeLifecycle(const Json& lifecycle, ResourceConfig& block, const std::string& where) {
  return ParseLifecycle(lifecycle, block.lifecycle, where);
}

// Evaluated once variables are known (config/instances.h).
Status TakeCount(const Json& count, ResourceConfig& block, const std::string& where) {
  // A null on either side counts as unset, so `count: null` beside a real for_each passes.
  if (!block.for_each.is_null() && !count.is_null()) {
    return Status::Error(where + ": count and for_each cannot both be set",
                         common::ErrorKind::kInvalidArgument);
  }
  block.count = count;
  return Status();
}

Status TakeForEach(const Json& for_each, ResourceConfig& block, const std::string& where) {
  if (!block.count.is_null() && !for_each.is_null()) {
    return Status::Error(where + ": count and for_each cannot both be set",
                         common::ErrorKind::kInvalidArgument);
  }
  block.for_each = for_each;
  return Status();
}

}  // namespace

const std::vector<MetaArgument>& MetaArguments() {
  static const std::vector<MetaArgument> table = {
      {"depends_on", true, TakeDependsOn},
      {"lifecycle", false, TakeLifecycle},
      {"count", true, TakeCount},
      {"for_each", true, TakeForEach},
  };
  return table;
}

Status TakeMetaArguments(ResourceConfig& block, const std::string& where) {
  for (const MetaArgument& meta : MetaArguments()) {
    // A name skipped here stays in the body, as `lifecycle` does for a data source.
    if (block.mode == ResourceMode::kData && !meta.on_data_sources) continue;
    if (!block.body.contains(meta.name)) continue;
    // Copied first, because the erase destroys the element in the body.
    const Json value = block.body[meta.name];
    block.body.erase(meta.name);
    if (Status s = meta.take(value, block, where); !s.ok()) return s;
  }
  return Status();
}

}  // namespace cairn_lite
