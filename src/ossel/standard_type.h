// The callbacks of a standard type (create, read, update and delete at
// /{root} and /{root}/{id} through a CrudManager), put together from its
// binding, its builder and the member holding its id:
//
//   return StandardType<management::RuleManager>{RuleFields(), buildRule, &management::Rule::ID}
//       .Resource();
//
// A type with a bespoke step keeps the standard callbacks it can and sets
// its own in the resource it returns.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "framework/resource.h"
#include "management/crud_manager.h"
#include "ossel/client_meta.h"
#include "ossel/listed_ids.h"
#include "ossel/resource_cycles.h"
#include "ossel/wire_binding.h"

namespace ossel {

namespace standard_detail {
template <class Record, class Page>
Record RecordTypeOf(const management::CrudManager<Record, Page>&);
}  // namespace standard_detail

// The record a manager's CRUD operations take.
template <class Manager>
using RecordOf = decltype(standard_detail::RecordTypeOf(std::declval<const Manager&>()));

// What a read does with the id in the answer.
enum class IdOnRead {
  kKept,
  kFromAnswer,
  // Only when the answer carries one.
  kFromAnswerWhenPresent,
};

template <class Manager, class Record = RecordOf<Manager>>
struct StandardType {
  // Steps after the bound ones that read more of the answer (a block, a
  // list behind another endpoint).
  using ReadSteps = common::Status (*)(framework::ResourceData&, const Record&, const std::any&);

  const Binding<Record>& fields;
  // The type's build<Type>: the bound members and any hand-written blocks.
  Record (*build)(const framework::ResourceData&);
  // The member that the create answer fills with the id.
  std::optional<std::string> Record::*id;
  IdOnRead id_on_read = IdOnRead::kKept;
  ReadSteps read_steps = nullptr;
  // Fetches what a read reads back when the service offers a cheaper way
  // than the manager's Read of the id; nullptr: that Read.
  using Fetch = common::StatusOr<Record> (*)(const framework::ResourceData&, const std::any&);
  Fetch fetch = nullptr;

  common::Status Create(framework::ResourceData& d, const std::any& meta) const {
    Record record = build(d);
    return CreateThenRead(
        d, meta, [&] { return Manager(Api(meta)).Create(record); },
        [&] { return (record.*id).value_or(""); },
        [this](auto& data, const auto& m) { return Read(data, m); });
  }

  common::Status Read(framework::ResourceData& d, const std::any& meta) const {
    return ReadAnswer(d, meta, fetch ? fetch(d, meta) : Manager(Api(meta)).Read(d.Id()));
  }

  // A read of each element of `batch`, from the manager's listing where that
  // costs fewer requests (`records` picks a page's records, `id_of` a
  // record's id), by id for the rest; the read steps follow for each.
  template <class Records, class IdOf>
  std::vector<common::Status> ReadListed(std::vector<framework::ResourceData>& batch,
                                         const std::any& meta, Records records, IdOf id_of) const {
    const Manager manager(Api(meta));
    return ReadFromListing(
        batch, meta, manager.root(), [&](int page) { return manager.List(PageOptions(page)); },
        [&](const auto& list) { return management::SeeListPage(list, records, id_of); }, records,
        id_of);
  }

  // ReadListed over any listing: `page_of`, `see` and `records` as for EveryPage.
  template <class PageFn, class SeeFn, class RecordsFn, class IdOf>
  std::vector<common::Status> ReadFromListing(std::vector<framework::ResourceData>& batch,
                                              const std::any& meta, std::string_view family,
                                              PageFn&& page_of, SeeFn&& see, RecordsFn&& records,
                                              IdOf id_of) const {
    std::vector<std::string> ids;
    for (const auto& d : batch) ids.push_back(d.Id());
    ListedRecords<Record> listed = ListedMatches<Record>(family, ids, page_of, see, records, id_of);
    // Called off: the rest is not sent.
    common::Status ended;
    if (IsCallOff(listed.walk)) ended = listed.walk;
    std::vector<common::Status> statuses;
    for (auto& d : batch) {
      auto found = listed.found.find(d.Id());
      if (found != listed.found.end()) {
        statuses.push_back(ReadAnswer(d, meta, common::StatusOr<Record>(found->second)));
        continue;
      }
      statuses.push_back(ended.ok() ? Read(d, meta) : ended);
      if (ended.ok() && IsCallOff(statuses.back())) ended = statuses.back();
    }
    return statuses;
  }

  // A cancelled call (the host went or stopped the run) sends nothing more.
  static bool IsCallOff(const common::Status& status) {
    return !status.ok() && status.kind() == common::ErrorKind::kCancelled;
  }

  // The read of one answer of the tenant: gone on a 404, else the bound
  // fields and the read steps.
  common::Status ReadAnswer(framework::ResourceData& d, const std::any& meta,
                            common::StatusOr<Record> answer) const {
    return ReadOrGone(d, std::move(answer), [&](const Record& record) {
      const auto& answered = record.*id;
      if (id_on_read == IdOnRead::kFromAnswer) d.SetId(answered.value_or(""));
      if (id_on_read == IdOnRead::kFromAnswerWhenPresent && answered) d.SetId(*answered);
      fields.Read(d, record);
      return read_steps ? read_steps(d, record, meta) : common::Status();
    });
  }

  common::Status Update(framework::ResourceData& d, const std::any& meta) const {
    Record record = build(d);
    fields.LeaveOutOfUpdate(record);
    return UpdatedThenRead(d, meta, Manager(Api(meta)).Update(d.Id(), record),
                           [this](auto& data, const auto& m) { return Read(data, m); });
  }

  static common::Status Delete(framework::ResourceData& d, const std::any& meta) {
    return DeleteOrGone(Manager(Api(meta)).Delete(d.Id()));
  }

  // The schema and the four callbacks; ids import as they are.
  framework::Resource Resource() const {
    return ResourceOf(
        fields.Schema(), [type = *this](auto& d, const auto& meta) { return type.Create(d, meta); },
        [type = *this](auto& d, const auto& meta) { return type.Read(d, meta); },
        [type = *this](auto& d, const auto& meta) { return type.Update(d, meta); }, Delete);
  }
};

}  // namespace ossel
