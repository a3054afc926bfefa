// `export`: every object of a live tenant as a configuration and a state
// whose first plan shows no changes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "rpc/plugin.h"
#include "rpc/schema.h"
#include "state/state_store.h"

namespace cairn_lite {

struct ExportOptions {
  std::vector<std::string> types;  // empty: every type the plug-in can list
  int parallelism = 10;
  std::string provider_client_id;  // the provider's own application is skipped
};

struct ExportResult {
  Json config;  // {"resource": {...}}, and {"variable": {...}} for required secrets
  State state;
  std::vector<std::string> exported;  // addresses
  std::vector<std::string> skipped;   // "TYPE ID: why"
  std::vector<std::string> fill_in;   // ADDRESS.ATTR the user must set
};

// One object of the tenant as the plug-in read it.
struct TenantObject {
  std::string type;
  std::string id;  // as listed
  Json state;      // {"id","attributes"}
};

// Lists every object of each type through the plug-in, imports and reads
// it, and derives: resource names from the objects' names (lower case, safe
// characters, unique, stable between runs); every setting a configuration
// can carry, blocks included (what only the tenant makes, an object's own
// id and empty values stay in the state only), so that applying it to
// another tenant copies the objects; references instead of copied texts
// where one exported object names another; no secret in the configuration
// (a required one is taken from a sensitive variable without a default).
// The attributes whose schema declares that they copy another type's
// attribute are the ones that become references.
common::Status ExportTenant(Plugin& plugin, const ProviderSchema& schema,
                            const ExportOptions& options, ExportResult& result);

// Reads data source `type` with its `config`: its state, {"id","attributes"}.
using DataSourceReader =
    std::function<common::StatusOr<Json>(const std::string& type, const Json& config)>;

// What ExportTenant makes of the objects once it has read them; `result`
// gains their configuration and state. `read_data` (the plug-in's data
// source read, when given) names what an object joins when that is not
// exported itself, and finds the tenant's own objects to refer to.
void ExportObjects(const ProviderSchema& schema, std::vector<TenantObject> objects,
                   ExportResult& result, DataSourceReader read_data = nullptr,
                   int parallelism = 10);

}  // namespace cairn_lite
