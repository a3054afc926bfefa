/*
 * Turns the `data` member of a configuration into ResourceConfig entries of mode kData, and later
 * checks them against the schema the plug-in serves. Parsing comes first and fills
 * config.data_sources. The check then takes two passes: type, names and arguments of every data
 * source, then the references made by data sources and by resources. Each step stops at its first
 * error and returns it with the block's place in the text. The reference pass looks its targets up
 * in the same Configuration, so the resources must be in it by then.
 */
#include "config/data_blocks.h"

#include <algorithm>
#include <vector>

#include "config/meta_arguments.h"
#include "config/references.h"
#include "text/address.h"
#include "text/display_text.h"
#include "text/suggest.h"

namespace cairn_lite {

namespace {

using common::Status;

Status Invalid(const std::string& text) {
  return Status::Error(text, common::ErrorKind::kInvalidArgument);
}

bool IsData(const ResourceConfig& block) { return block.mode == ResourceMode::kData; }

// The path becomes a suffix for a block's place: ["disk", 0, "size"] gives ".disk.0.size", and an
// empty path gives an empty text.
std::string PathText(const Json& path) {
  std::string out;
  for (const auto& k : path)
    out += "." + (k.is_string() ? Printable(k.get<std::string>()) : k.dump());
  return out;
}

// A data source is read, never written: it takes its arguments, and every
// required one, while what it reads is the plug-in's to fill.
Status CheckArguments(const ResourceConfig& dc, const BlockSchema& schema) {
  for (const auto& [name, attr] : schema.attributes) {
    // A null argument counts as not given, so it passes for a computed attribute and fails for a
    // required one.
    const bool given = dc.body.contains(name) && !dc.body[name].is_null();
    // An attribute that is computed and also optional may be set; only one that is purely computed
    // is refused.
    if (given && attr.computed && !attr.optional && !attr.required) {
      return Invalid(Printable(dc.address) + ": attribute " + Quote(name) +
                     " is read by the data source and cannot be set");
    }
    if (!given && attr.required) {
      return Invalid(Printable(dc.address) + ": the required argument " + Quote(name) +
                     " is not set");
    }
  }
  return Status();
}

// The schema of what `address` names, and its type for messages; nullptr
// when it is not declared or its type is not served (both reported elsewhere).
const BlockSchema* TargetSchema(const Configuration& config, const ProviderSchema& schema,
                                const std::string& address, std::string& type) {
  const ResourceConfig* target =
      HasDataPrefix(address) ? config.FindData(address) : config.Find(address);
  if (!target) return nullptr;
  const bool data = target->mode == ResourceMode::kData;
  const auto& types = data ? schema.data_sources : schema.resources;
  auto it = types.find(target->type);
  if (it == types.end()) return nullptr;
  // `type` is written only when a schema is returned. The returned pointer is into `schema` and
  // lives no longer than that map entry.
  type = ModeType(target->mode, target->type);
  return &it->second;
}

// References from a data source to anything, and from a resource to a data
// source (CheckConfiguration checks those between resources).
Status CheckReferencesOf(const ResourceConfig& from, const Configuration& config,
                         const ProviderSchema& schema) {
  // Without data sources a resource has none to name; its references were
  // checked already.
  if (!IsData(from) && config.data_sources.empty()) return Status();
  Status first;  // the first reference that names no attribute of its target
  Status walked = ForEachReference(from.body, [&](const Json& path, const Reference& ref) {
    // The callback cannot end the walk, so once an error is held the remaining references are
    // passed over. From a resource only references to data sources count here.
    if (!first.ok() || (!IsData(from) && !HasDataPrefix(ref.address))) return;
    std::string type;
    const BlockSchema* target = TargetSchema(config, schema, ref.address, type);
    if (!target) return;
    Reference in_instance = ref;
    const ResourceConfig* block =
        HasDataPrefix(ref.address) ? config.FindData(ref.address) : config.Find(ref.address);
    // A path into a block with instances starts with the instance key, which the schema knows
    // nothing of: [0, "id"] is checked as ["id"], and [0] alone names a whole instance and needs
    // no check.
    if (block && block->HasInstances() && !in_instance.path.empty()) in_instance.path.erase(0);
    if (in_instance.path.empty()) return;  // the whole block
    first = CheckReferenceTarget(in_instance, *target, type, PlaceOf(from) + PathText(path));
  });
  // An error of the walk itself is returned ahead of an unknown attribute noted in `first`.
  if (!walked.ok()) return Invalid(PlaceOf(from) + ": " + walked.message());
  return first;
}

}  // namespace

// The address of a data source already begins with "data.", so only resources get a prefix.
std::string PlaceOf(const ResourceConfig& block) {
  return IsData(block) ? Printable(block.address) : "resource." + Printable(block.address);
}

// Only the text for a data source carries a suggestion; ConfigDependencies adds its own for
// resources.
std::string UndeclaredText(const Configuration& config, const std::string& address) {
  if (!HasDataPrefix(address)) return "reference to undeclared resource " + Quote(address);
  std::vector<std::string> declared;
  for (const auto& dc : config.data_sources) declared.push_back(dc.address);
  return "reference to undeclared data source " + Quote(address) + DidYouMean(address, declared);
}

Status ParseDataBlocks(const Json& data, Configuration& config) {
  if (data.is_null()) return Status();
  if (!data.is_object()) return Invalid("\"data\" must be an object");
  for (const auto& [type, named] : data.items()) {
    if (!named.is_object()) {
      return Invalid("data." + Printable(type) + ": must be an object of data sources");
    }
    for (const auto& [name, body] : named.items()) {
      const std::string address = AddressText(ResourceMode::kData, type, name);
      // Empty parts and dots are refused because the address joins the parts with dots: type "a.b"
      // with name "c" would read the same as type "a" with name "b.c".
      if (type.empty() || type.find('.') != std::string::npos || name.empty() ||
          name.find('.') != std::string::npos) {
        return Invalid(Printable(address) + ": invalid data source name");
      }
      if (!body.is_object()) return Invalid(Printable(address) + ": must be an object");
      ResourceConfig dc;
      dc.mode = ResourceMode::kData;
      dc.type = type;
      dc.name = name;
      dc.address = address;
      dc.body = body;
      // depends_on orders it after those as if it referred to them.
      if (Status s = TakeMetaArguments(dc, Printable(address)); !s.ok()) return s;
      config.data_sources.push_back(std::move(dc));
    }
  }
  // Sorted once after the last block is added, since config.h promises data_sources in address
  // order.
  std::sort(config.data_sources.begin(), config.data_sources.end(),
            [](const ResourceConfig& a, const ResourceConfig& b) { return a.address < b.address; });
  return Status();
}

Status CheckDataBlocks(Configuration& config, const ProviderSchema& schema) {
  for (auto& dc : config.data_sources) {
    auto it = schema.data_sources.find(dc.type);
    if (it == schema.data_sources.end()) {
      if (schema.data_sources.empty()) {
        return Invalid(Printable(dc.address) + ": the plug-in serves no data sources");
      }
      std::vector<std::string> types;
      for (const auto& [type, _] : schema.data_sources) types.push_back(type);
      return Invalid(Printable(dc.address) + ": unsupported data source type " + Quote(dc.type) +
                     DidYouMean(dc.type, types));
    }
    // The body is passed as a mutable reference, so CheckArguments comes second and sees it as
    // this call leaves it.
    Status s = CheckAgainstBlock(dc.body, it->second, Printable(dc.address));
    if (!s.ok()) return s;
    s = CheckArguments(dc, it->second);
    if (!s.ok()) return s;
  }
  for (const auto* declared : {&config.data_sources, &config.resources}) {
    for (const auto& block : *declared) {
      Status s = CheckReferencesOf(block, config, schema);
      if (!s.ok()) return s;
    }
  }
  return Status();
}

}  // namespace cairn_lite
