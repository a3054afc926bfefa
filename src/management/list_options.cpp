/*
 * Turns paging and filter choices into a query string. Each option is a closure that writes its
 * keys into a shared map when q runs it, so the order of the vector decides which value survives
 * for a repeated key.
 */
#include "management/list_options.h"

#include "common/query_escape.h"

namespace management {

ListOption WithFields(std::vector<std::string> fields) {
  return [fields = std::move(fields)](QueryValues& values) {
    std::string joined;
    for (const auto& field : fields) {
      if (!joined.empty()) joined += ',';
      joined += field;
    }
    values["fields"] = {joined};
    values["include_fields"] = {"true"};
  };
}

ListOption Page(int page) {
  return [page](QueryValues& values) { values["page"] = {std::to_string(page)}; };
}

ListOption PerPage(int items) {
  return [items](QueryValues& values) { values["per_page"] = {std::to_string(items)}; };
}

ListOption IncludeTotals(bool include) {
  return
      [include](QueryValues& values) { values["include_totals"] = {include ? "true" : "false"}; };
}

ListOption Parameter(std::string key, std::string value) {
  return [key = std::move(key), value = std::move(value)](QueryValues& values) {
    values[key] = {value};
  };
}

// A caller's PerPage(10) replaces the 50 because it runs later, but a caller's
// IncludeTotals(false) is itself replaced by the final true.
std::vector<ListOption> defaults(std::vector<ListOption> options) {
  std::vector<ListOption> all;
  all.reserve(options.size() + 2);
  all.push_back(PerPage(50));
  for (auto& option : options) all.push_back(std::move(option));
  all.push_back(IncludeTotals(true));
  return all;
}

std::string q(const std::vector<ListOption>& options) {
  if (options.empty()) return "";
  QueryValues values;
  for (const auto& option : options) option(values);
  std::string query = "?";
  bool first = true;
  // Key order comes from the map, not from the options: PerPage(50) then Page(2) gives
  // ?page=2&per_page=50.
  for (const auto& [key, list] : values) {
    for (const auto& value : list) {
      if (!first) query += '&';
      first = false;
      query += common::QueryEscape(key) + "=" + common::QueryEscape(value);
    }
  }
  return query;
}

}  // namespace management
