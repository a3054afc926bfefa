// `export`: every object of a live tenant as a configuration and a state
// whose first plan shows no changes.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "rpc/plugin_client.h"
#include "rpc/schema.h"
#include "state/state_store.h"

namespace cairn_lite {

struct ExportOptions {
  std::vector<std::string> types;  // empty: every type the plug-in can list
  int parallelism = 10;
  std::string provider_client_id;  // the provider's own application is skipped
};

struct ExportResult {
  Json config;  // {"resource": {...}}
  State state;
  std::vector<std::string> exported;  // addresses
  std::vector<std::string> skipped;   // "TYPE ID: why"
  std::vector<std::string> fill_in;   // ADDRESS.ATTR the user must set
};

// Lists every object of each type through the plug-in, imports and reads
// it, and derives: resource names from the objects' names (lower case, safe
// characters, unique, stable between runs); only attributes a user writes
// (required ones and set optional ones; what the tenant fills by itself
// stays in the state only); references instead of copied ids where one
// exported object names another; no secret in the configuration.
common::Status ExportTenant(PluginClient& plugin, const ProviderSchema& schema,
                            const ExportOptions& options, ExportResult& result);

}  // namespace cairn_lite
