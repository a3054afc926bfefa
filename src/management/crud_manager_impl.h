// Member bodies of CrudManager. Include from a family's .cpp only, then
// instantiate: template class CrudManager<Rule, RuleList>;
#pragma once

#include "management/crud_manager.h"
#include "management/management.h"
#include "management/read_record.h"

namespace management {

// The caller's record is both the body sent and the place the answer is written to, so it can't be
// const.
template <class Record, class Page>
common::Status CrudManager<Record, Page>::Create(Record& record) const {
  return management_.request("POST", management_.uri(root_), &record);
}

template <class Record, class Page>
common::StatusOr<Record> CrudManager<Record, Page>::Read(const std::string& id) const {
  return ReadRecord<Record>(management_, management_.uri(root_, id));
}

template <class Record, class Page>
common::Status CrudManager<Record, Page>::Update(const std::string& id, Record& record) const {
  return management_.request("PATCH", management_.uri(root_, id), &record);
}

template <class Record, class Page>
common::Status CrudManager<Record, Page>::Delete(const std::string& id) const {
  // The null stands for no record: there is nothing to send and nothing to fill.
  return management_.request("DELETE", management_.uri(root_, id), nullptr);
}

template <class Record, class Page>
common::StatusOr<Page> CrudManager<Record, Page>::List(std::vector<ListOption> options) const {
  // Must run before q builds the query, or the defaults would not reach the URI. A family made
  // with kNone sends just the caller's options.
  if (list_defaults_ == ListDefaults::kApply) options = defaults(std::move(options));
  // Page may be a list record or a bare vector, as for custom domains.
  return ReadRecord<Page>(management_, management_.uri(root_) + q(options));
}

}  // namespace management
