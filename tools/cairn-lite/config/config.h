// The user's configuration file: provider settings, resource objects,
// variables, locals and outputs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/status.h"
#include "config/references.h"
#include "rpc/schema.h"
#include "text/address.h"
#include "text/json_text.h"

namespace cairn_lite {

// A resource's `lifecycle` member.
struct Lifecycle {
  bool ignore_all = false;           // "ignore_changes": "all"
  std::vector<Json> ignore_changes;  // paths: arrays of keys and indexes
  bool prevent_destroy = false;
};

struct ResourceConfig {
  ResourceMode mode = ResourceMode::kManaged;
  std::string type;
  std::string name;
  std::string address;  // TYPE.NAME
  Json body;            // attribute object as written (blocks normalised by CheckConfiguration)
  // Once the configuration is checked, the body is kept compactly here and
  // `body` is null (CompactBodies): read it with Body() from then on.
  CompactJson compact_body;
  bool compacted = false;
  std::vector<std::string> depends_on;  // addresses ordered before this one, as written
  Lifecycle lifecycle;
  std::shared_ptr<const BlockSchema> schema;  // set by CheckConfiguration
  // `count` and `for_each` as written; null when not set.
  Json count;
  Json for_each;
  // One instance of a block with count or for_each (ExpandInstances): the
  // key is count.index (a number) or each.key (a text); null otherwise.
  Json instance_key;
  Json each_value;
  std::string base_address;  // TYPE.NAME or data.TYPE.NAME without the key

  bool HasInstances() const { return !count.is_null() || !for_each.is_null(); }
  Json Body() const { return compacted ? compact_body.Get() : body; }
};

// The instances of one block with count or for_each, in key order.
struct InstanceGroup {
  bool by_count = false;
  std::vector<Json> keys;
  std::vector<std::string> addresses;
};

struct VariableConfig {
  std::string name;
  std::string type = "string";  // a type constraint: string, list(string), map(object({...}))...
  Json default_value;           // null: none given
  bool has_default = false;
  bool sensitive = false;
  std::string description;
};

struct OutputConfig {
  std::string name;
  Json value;  // as written, references included
  bool sensitive = false;
  std::string description;
};

// A `moved` entry: the resource once at `from` is now declared at `to`.
struct MovedEntry {
  std::string from;
  std::string to;
};

struct Configuration;

// The variables' values as references read them, made once for a run's
// many resolves rather than once per resolve. An entry is made when first
// asked for and made again when variable_values or the declaration no
// longer holds what it was made from. Safe to use from several threads.
class VariableLookups {
 public:
  VariableLookups() = default;
  // A copy starts with none: its entries are made from its own values.
  VariableLookups(const VariableLookups&) {}
  VariableLookups& operator=(const VariableLookups&);
  const KnownResource* Find(const Configuration& config, const std::string& name) const;

 private:
  mutable std::mutex mu_;
  mutable std::map<std::string, std::shared_ptr<const KnownResource>> made_;
  // Entries made again stay alive for readers still holding them.
  mutable std::vector<std::shared_ptr<const KnownResource>> replaced_;
};

struct Configuration {
  Json provider = Json::object();         // settings of provider "ossel"
  std::vector<ResourceConfig> resources;  // sorted by address
  std::map<std::string, VariableConfig> variables;
  std::map<std::string, Json> locals;  // expressions as written
  std::map<std::string, OutputConfig> outputs;
  // Every variable's value, once ResolveVariables has run.
  std::map<std::string, Json> variable_values;
  // variable_values as references read them.
  VariableLookups variable_lookups;
  std::vector<MovedEntry> moved;  // in the order written
  // `data` blocks, address data.TYPE.NAME, sorted by address (config/data_blocks.h).
  std::vector<ResourceConfig> data_sources;
  // The file its expressions are written in, and the files they read.
  ExpressionSite site;
  // Blocks with count or for_each by their address without a key, once
  // ExpandInstances has run.
  std::map<std::string, InstanceGroup> instanced;

  const ResourceConfig* Find(const std::string& address) const;
  const ResourceConfig* FindData(const std::string& address) const;
};

// Parses the text of a configuration file; `label` names it in errors.
common::StatusOr<Configuration> ParseConfiguration(const std::string& text,
                                                   const std::string& label);
common::StatusOr<Configuration> LoadConfiguration(const std::string& path);

// A configuration file read and parsed as JSON once, for what picks the
// state backend (`cairn`) and for the Configuration made from it.
struct ConfigurationFile {
  std::string path;
  bool missing = false;
  common::Status error;  // why it cannot be read or is no JSON
  Json tree;             // the parse, when `error` is ok
  size_t size = 0;       // bytes of text
};
ConfigurationFile ReadConfigurationFile(const std::string& path);
// The Configuration of a file read by ReadConfigurationFile; its tree is
// moved out.
common::StatusOr<Configuration> LoadConfiguration(ConfigurationFile& file);

// Checks names against the schema, turns a single object given for a
// block of at most one element into a one-element array, and checks the
// lifecycle paths, `depends_on` and every reference.
common::Status CheckConfiguration(Configuration& config, const ProviderSchema& schema);

// Keeps every block's body compactly: a checked configuration of thousands
// of blocks is read once per block while it is planned, and a tree takes
// several times its text.
void CompactBodies(Configuration& config);

// The `moved` entries name resource addresses of one type each, the new
// address declared and the old one not, each old address once.
common::Status CheckMoved(const Configuration& config);
// For other checks of the configuration (config/data_blocks.cpp): names in
// `body` against `schema`, and the attribute a reference names in its target.
common::Status CheckAgainstBlock(Json& body, const BlockSchema& schema, const std::string& where);
common::Status CheckReferenceTarget(const Reference& ref, const BlockSchema& target,
                                    const std::string& type, const std::string& where);

// A resource's `lifecycle` block into `out` (config/meta_arguments.h).
common::Status ParseLifecycle(const Json& j, Lifecycle& out, const std::string& where);

}  // namespace cairn_lite
