// The shape of a data source that reads one object a resource type manages:
// the object is found by exactly one of its lookups, then read by the
// resource type's own read, so its binding and read steps serve both.
//
//   return LookedUp("ossel_client", newClient(), "client_id",
//                   {{"client_id"}, {"name", FindClients}}, ClientArguments());
#pragma once

#include <any>
#include <string>
#include <vector>

#include "framework/resource.h"
#include "ossel/listed_ids.h"

namespace ossel {

struct Lookup {
  const char* argument;
  // The ids of the objects the argument matches (a type's finder, walking
  // every page); null: the value goes into the read's path as the id.
  ListedIds (*find)(const framework::ResourceData& d, const std::any& meta) = nullptr;
};

// `resource` gives the schema (every attribute computed) and the read;
// `arguments` are the lookup arguments' schema entries; the id found is
// also recorded in `id_argument`.
framework::DataSource LookedUp(std::string type, framework::Resource resource,
                               std::string id_argument, std::vector<Lookup> lookups,
                               framework::Schema arguments);

// The errors a lookup ends in; each names the data source and what it looked for.
common::Status NothingFound(const std::string& type, const std::string& argument,
                            const std::string& value);
common::Status SeveralFound(const std::string& type, const std::string& argument,
                            const std::string& value, std::size_t count,
                            const std::string& id_argument);

}  // namespace ossel
