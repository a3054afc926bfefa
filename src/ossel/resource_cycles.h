// The read, delete and create cycles every resource type shares.
#pragma once

#include <any>
#include <string>
#include <type_traits>
#include <utility>

#include "common/status.h"
#include "framework/resource_data.h"
#include "management/management_error.h"

namespace ossel {

// A read whose object is gone (404) clears the id, so the host plans to
// create it again; any other error is returned. On success `record` writes
// the answer into the resource data; it returns a Status, or nothing when it
// cannot fail.
template <class T, class RecordFn>
common::Status ReadOrGone(framework::ResourceData& d, common::StatusOr<T> answer,
                          RecordFn&& record) {
  if (!answer.ok()) {
    if (management::IsNotFound(answer.status())) {
      d.SetId("");
      return {};
    }
    return answer.status();
  }
  if constexpr (std::is_void_v<std::invoke_result_t<RecordFn, T&>>) {
    std::forward<RecordFn>(record)(*answer);
    return {};
  } else {
    return std::forward<RecordFn>(record)(*answer);
  }
}

// A delete of an object that is already gone has done its job.
inline common::Status DeleteOrGone(common::Status status) {
  if (!status.ok() && management::IsNotFound(status)) return {};
  return status;
}

using ReadCallback = common::Status (*)(framework::ResourceData&, const std::any&);

// Runs create; on success records the id it yields (asked only then, after
// the answer has filled the record) and reads the object back.
//   return CreateThenRead(
//       d, meta, [&] { return management::RuleManager(Api(meta)).Create(rule); },
//       [&] { return rule.GetID(); }, readRule);
template <class CreateFn, class IdFn>
common::Status CreateThenRead(framework::ResourceData& d, const std::any& meta, CreateFn&& create,
                              IdFn&& id, ReadCallback read) {
  if (auto status = std::forward<CreateFn>(create)(); !status.ok()) return status;
  d.SetId(std::forward<IdFn>(id)());
  return read(d, meta);
}

// An update that succeeded ends with the type's own read.
inline common::Status UpdatedThenRead(framework::ResourceData& d, const std::any& meta,
                                      common::Status updated, ReadCallback read) {
  if (!updated.ok()) return updated;
  return read(d, meta);
}

}  // namespace ossel
