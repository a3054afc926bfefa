// The cycles every resource type shares: read-or-gone, delete-or-gone,
// create-then-read, update-then-read, a partial-mode step, set changes.
#pragma once

#include <any>
#include <string>
#include <type_traits>
#include <utility>

#include "common/status.h"
#include "framework/resource.h"
#include "framework/resource_data.h"
#include "management/management_error.h"
#include "ossel/value_helpers.h"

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

// A create the tenant answered as done whose answer names no object: the
// object may exist, so the host must keep the create in flight rather than
// take it as never made.
inline common::Status CreatedWithoutId(const std::string& what) {
  return common::Status::Error("the tenant's answer to creating the " + what +
                                   " carries no id, so the object it may have made cannot be "
                                   "recorded",
                               common::ErrorKind::kDecode)
      .WithOutcomeUnknown();
}

// Runs create; on success records the id it yields (asked only then, after
// the answer has filled the record) and reads the object back.
//   return CreateThenRead(d, meta, [&] { return management::RuleManager(Api(meta)).Create(rule); },
//                         [&] { return rule.GetID(); }, readRule);
template <class CreateFn, class IdFn, class ReadFn>
common::Status CreateThenRead(framework::ResourceData& d, const std::any& meta, CreateFn&& create,
                              IdFn&& id, ReadFn&& read) {
  if (auto status = std::forward<CreateFn>(create)(); !status.ok()) return status;
  std::string made = std::forward<IdFn>(id)();
  if (made.empty()) return CreatedWithoutId("object");
  d.SetId(std::move(made));
  return read(d, meta);
}

// An update that succeeded ends with the type's own read.
template <class ReadFn>
common::Status UpdatedThenRead(framework::ResourceData& d, const std::any& meta,
                               common::Status updated, ReadFn&& read) {
  if (!updated.ok()) return updated;
  return read(d, meta);
}

// Runs `step` in partial mode, so that a failure records only what the step
// marked done and the next apply tries again, then reads the object back.
template <class StepFn, class ReadFn>
common::Status PartialThenRead(framework::ResourceData& d, const std::any& meta, StepFn&& step,
                               ReadFn&& read) {
  d.Partial(true);
  if (auto status = std::forward<StepFn>(step)(); !status.ok()) return status;
  d.Partial(false);
  return read(d, meta);
}

// Sends the planned changes of a set attribute, removals first, each as one
// request of the elements, and marks the attribute done.
template <class RemoveFn, class AddFn>
common::Status SendSetChanges(framework::ResourceData& d, const std::string& key, RemoveFn&& remove,
                              AddFn&& add) {
  const SetDiff diff = Diff(d, key);
  if (!diff.remove.empty()) {
    if (auto status = remove(diff.remove); !status.ok()) return status;
  }
  if (!diff.add.empty()) {
    if (auto status = add(diff.add); !status.ok()) return status;
  }
  d.SetPartial(key);
  return {};
}

// A type whose callbacks are its own: its schema and the four; ids import
// as they are.
inline framework::Resource ResourceOf(framework::Schema schema, framework::Callback create,
                                      framework::Callback read, framework::Callback update,
                                      framework::Callback del) {
  framework::Resource resource;
  resource.schema = std::move(schema);
  resource.create = std::move(create);
  resource.read = std::move(read);
  resource.update = std::move(update);
  resource.del = std::move(del);
  resource.importer = framework::ImportStatePassthrough;
  return resource;
}

}  // namespace ossel
