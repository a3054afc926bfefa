// List options, the paging header of list answers, and query building.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "management/wire.h"

namespace management {

using QueryValues = std::map<std::string, std::vector<std::string>>;
// Each option replaces the whole value list of its key; later options win.
using ListOption = std::function<void(QueryValues&)>;

ListOption WithFields(std::vector<std::string> fields);
ListOption Page(int page);
ListOption PerPage(int items);
ListOption IncludeTotals(bool include);
ListOption Parameter(std::string key, std::string value);

// PerPage(50) first, the caller's options, IncludeTotals(true) last.
std::vector<ListOption> defaults(std::vector<ListOption> options);

// "" without options; otherwise "?" and the encoded query (keys in byte order).
std::string q(const std::vector<ListOption>& options);

// The paging header alone (OSSEL_LIST_FIELDS, beside the record macros).
struct List {
  OSSEL_PAGE_RECORD_BODY(List, OSSEL_LIST_FIELDS)
};

}  // namespace management
