// Listing every object of a type in the tenant, so that a host can adopt a
// live tenant: the ids are those the type's importer takes. Each type file
// defines its lister over these; the type table (ossel/type_table.h) names it.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "framework/resource_data.h"
#include "management/list_options.h"
#include "management/page_walk.h"
#include "ossel/client_meta.h"

namespace ossel {

using ListedIds = common::StatusOr<std::vector<std::string>>;

// Walks the pages of a paged list from the first (management/page_walk.h
// says when it ends); `page_of(n)` fetches page n, `see` tells what it holds
// (management::SeeListPage) and `collect` appends the ids it holds.
template <class PageFn, class SeeFn, class CollectFn>
ListedIds EveryPage(std::string_view family, PageFn&& page_of, SeeFn&& see, CollectFn&& collect) {
  std::vector<std::string> ids;
  auto status = management::WalkPages(family, page_of, see, [&](const auto& page) {
    collect(page, ids);
    return true;
  });
  if (!status.ok()) return status;
  return ids;
}

// The largest page every listed family serves.
inline constexpr int kListPageSize = 100;

inline std::vector<management::ListOption> PageOptions(int page) {
  return {management::Page(page), management::PerPage(kListPageSize)};
}

// A batch smaller than this is read one by one: the first page may cost as
// much as it saves.
inline constexpr std::size_t kListedReadMinBatch = 3;

// The records of a listing that a batch of reads wants, by id, and why the
// walk ended early when it failed.
template <class Record>
struct ListedRecords {
  std::map<std::string, Record> found;
  common::Status walk;
};

// Walks a listing for the records whose ids are `wanted`, as far as that
// costs fewer requests than reading the ones still missing one by one: the
// first page's total tells how many pages are left, and the walk stops once
// every wanted id is found. Ids the walk does not find are for the caller to
// read by id, so a listing that shifts between pages loses nothing.
// `page_of(n)`, `see` and `records` are as for EveryPage.
template <class Record, class PageFn, class SeeFn, class RecordsFn, class IdOf>
ListedRecords<Record> ListedMatches(std::string_view family, const std::vector<std::string>& ids,
                                    PageFn&& page_of, SeeFn&& see, RecordsFn&& records,
                                    IdOf id_of) {
  ListedRecords<Record> out;
  std::set<std::string> wanted(ids.begin(), ids.end());
  wanted.erase("");
  if (wanted.size() < kListedReadMinBatch) return out;
  std::size_t listed = 0;
  bool first = true;
  out.walk = management::WalkPages(family, page_of, see, [&](const auto& page) {
    for (const auto& record : std::invoke(records, page)) {
      ++listed;
      std::string id = std::invoke(id_of, record);
      if (wanted.erase(id) > 0) out.found.emplace(std::move(id), record);
    }
    if (wanted.empty()) return false;
    if (!std::exchange(first, false)) return true;
    const std::optional<int> total = see(page).total;
    if (!total || static_cast<std::size_t>(*total) <= listed) return true;
    const std::size_t pages_left =
        (static_cast<std::size_t>(*total) - listed + kListPageSize - 1) / kListPageSize;
    return pages_left < wanted.size();
  });
  return out;
}

// Every page of a manager's list: `records` picks a page's records and
// `id_of` a record's id, both member pointers.
template <class Manager, class Records, class IdOf>
ListedIds PagedIds(const std::any& meta, Records records, IdOf id_of) {
  const Manager manager(Api(meta));
  return EveryPage(
      manager.root(), [&](int page) { return manager.List(PageOptions(page)); },
      [&](const auto& list) { return management::SeeListPage(list, records, id_of); },
      [&](const auto& list, std::vector<std::string>& ids) {
        for (const auto& record : std::invoke(records, list)) {
          ids.push_back(std::invoke(id_of, record));
        }
      });
}

// The ids of the records of every page that `keep` accepts; the walk ends
// as PagedIds's does, whatever a page matched.
template <class Manager, class Records, class IdOf, class Keep>
ListedIds PagedMatches(const std::any& meta, Records records, IdOf id_of, Keep&& keep) {
  const Manager manager(Api(meta));
  std::vector<std::string> matches;
  auto walked = EveryPage(
      manager.root(), [&](int page) { return manager.List(PageOptions(page)); },
      [&](const auto& list) { return management::SeeListPage(list, records, id_of); },
      [&](const auto& list, std::vector<std::string>& ids) {
        for (const auto& record : std::invoke(records, list)) {
          ids.push_back(std::invoke(id_of, record));
          if (keep(record)) matches.push_back(ids.back());
        }
      });
  if (!walked.ok()) return walked.status();
  return matches;
}

// The configured text at `key`; empty when it is not given or not known yet,
// which no object's name matches.
inline std::string DescribedText(const framework::ResourceData& d, const std::string& key) {
  auto [value, ok] = d.GetOk(key);
  return ok && value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace ossel
