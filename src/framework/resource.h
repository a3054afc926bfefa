// Resource and provider definitions.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "framework/resource_data.h"
#include "framework/schema.h"

namespace framework {

// `meta` is what the provider's configure returned; the framework keeps it opaque.
using Callback = std::function<common::Status(ResourceData& data, const std::any& meta)>;
using ConfigureFunc = std::function<common::StatusOr<std::any>(ResourceData& settings)>;
// The ids, as the importer takes them, of every object of one type that the
// configured tenant holds and the resource can manage.
using ListFunc = std::function<common::StatusOr<std::vector<std::string>>(const std::any& meta)>;
// The ids, as the importer takes them, of the objects that match a
// configuration by what the service lets an object be found by (a name, an
// identifier). A host asks when a create's outcome is unknown.
using FindFunc = std::function<common::StatusOr<std::vector<std::string>>(
    const ResourceData& config, const std::any& meta)>;

// Reads many objects of one type at once: one status per element of `batch`,
// each as `read` would answer for that element (the id cleared: gone).
using BatchReadFunc = std::function<std::vector<common::Status>(std::vector<ResourceData>& batch,
                                                                const std::any& meta)>;

// Warnings a plan carries (what a replacement takes with it), from its
// action and the prior and planned attributes.
using PlanWarningsFunc = std::function<std::vector<std::string>(
    const std::string& action, const nlohmann::json& prior, const nlohmann::json& planned)>;

// Checks across attributes that one attribute's validators cannot make (a
// setting that does not fit another's value): the configuration (null
// members not given or not known yet) -> error texts.
using ConfigCheckFunc = std::function<std::vector<std::string>(const nlohmann::json& config)>;

struct Resource {
  Schema schema;
  Callback create;
  Callback read;
  Callback update;  // may be empty when every settable attribute forces new
  Callback del;
  // Runs with the given id already set; the host reads afterwards.
  Callback importer;
  // Optional: lets a host adopt every existing object of the type.
  ListFunc lister;
  // Optional: finds the objects a configuration describes.
  FindFunc finder;
  // Optional: reads many at once for less than a read each; without it a
  // batch is read one by one.
  BatchReadFunc read_many;
  // Optional: warnings of a planned change.
  PlanWarningsFunc plan_warnings;
  // Optional: runs once the configuration fits the schema.
  ConfigCheckFunc check_config;
};

// An object a configuration reads but does not manage. Its lookup arguments
// are required or optional (optional+computed when the read fills them too);
// everything else is computed. The read finds the object from the arguments,
// sets the id and every attribute; finding none is an error, not an empty id.
struct DataSource {
  Schema schema;
  Callback read;
  // Groups of arguments of which a configuration gives exactly one (an
  // argument not known yet counts as given).
  std::vector<std::vector<std::string>> exactly_one_of;
};

struct Provider {
  Schema schema;
  std::map<std::string, Resource> resources;
  std::map<std::string, DataSource> data_sources;
  ConfigureFunc configure;
};

// The importer that keeps the given id unchanged.
common::Status ImportStatePassthrough(ResourceData& data, const std::any& meta);

// A unique text; later calls sort after earlier ones. Thread-safe.
std::string UniqueId();

// The schema of a data source that reads what a resource of schema
// `resource` manages: each attribute computed only (nested ones too,
// secrets still sensitive), removed ones left out, then `arguments` over them.
Schema ReadOnlySchema(const Schema& resource, const Schema& arguments = {});

// Finds misuse in the definitions: schema mistakes, missing callbacks, an
// update-less resource with settable attributes that do not force new, a
// data source whose lookup groups name no argument of its own.
common::Status CheckProvider(const Provider& provider);

}  // namespace framework
