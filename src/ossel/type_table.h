// The resource types the provider serves, one row each. The registry the
// plug-in serves and the listers export walks are both read from this one
// table, so a type cannot be served without its lister or listed unserved.
#pragma once

#include <any>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/resource.h"
#include "ossel/listed_ids.h"

namespace ossel {

struct TypeRow {
  std::string_view name;                      // as configurations write it
  framework::Resource (*resource)();          // schema and callbacks
  ListedIds (*lister)(const std::any& meta);  // every object's id; null: not listable
  // The objects a configuration describes; null: the service finds none by
  // what a configuration says.
  ListedIds (*finder)(const framework::ResourceData& config, const std::any& meta) = nullptr;
  // The data source of the same name, reading what the type manages; null: none.
  framework::DataSource (*data_source)() = nullptr;
  // A batch of reads from the type's listing, for a type whose listing
  // answers every field its read reads (its read steps, such as a role's
  // permissions, still follow for each object found); null: each state is
  // read by id.
  std::vector<common::Status> (*read_listed)(std::vector<framework::ResourceData>& batch,
                                             const std::any& meta) = nullptr;
};

// A data source with no resource type of its name (a list).
struct DataSourceRow {
  std::string_view name;
  framework::DataSource (*data_source)();
};

std::span<const TypeRow> TypeTable();

// Every row's resource with its lister, by name: the provider's registry.
std::map<std::string, framework::Resource> ResourceTypes();

std::span<const DataSourceRow> ListDataSourceTable();

// Every data source of both tables, by name.
std::map<std::string, framework::DataSource> DataSourceTypes();

}  // namespace ossel
