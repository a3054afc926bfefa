/*
 * Turns the plug-in's schema answer, a JSON object, into the typed ProviderSchema tables.
 * ParseProviderSchema walks the provider, resource and data source sections and hands each block
 * to ParseBlock, which calls itself for blocks nested in attributes. The first error ends the
 * parse and is passed up unchanged, so a caller gets a whole schema or none. Exceptions from JSON
 * conversions at any depth are caught once, in ParseProviderSchema, so ParseBlock must run inside
 * its try. The `instances` map is left empty here.
 */
#include "rpc/schema.h"

#include "protocol/messages.h"
#include "text/address.h"

namespace cairn_lite {

namespace {

// `where` is the path shown in errors and grows with each nesting: attribute "port" in block
// "rule" of type "net" is reported as "net.rule.port".
common::StatusOr<BlockSchema> ParseBlock(const Json& j, const std::string& where) {
  if (!j.is_object() || !j.contains("attributes") || !j["attributes"].is_object()) {
    return common::Status::Error("plug-in schema: " + where + " has no attributes object");
  }
  BlockSchema block;
  block.updatable = j.value("updatable", true);
  for (const auto& [name, a] : j["attributes"].items()) {
    if (!a.is_object()) return common::Status::Error("plug-in schema: " + where + "." + name);
    AttributeSchema attr;
    // value() gives the fallback only when the member is missing; one of the wrong kind throws. A
    // missing type is therefore accepted as an empty string, while a numeric one fails the parse.
    attr.type = a.value("type", "");
    attr.element = a.value("element", "");
    attr.required = a.value("required", false);
    attr.optional = a.value("optional", false);
    attr.computed = a.value("computed", false);
    attr.sensitive = a.value("sensitive", false);
    attr.force_new = a.value("force_new", false);
    // A max_items that is not an integer is ignored rather than refused, which leaves the
    // attribute without a limit.
    if (a.contains("max_items") && a["max_items"].is_number_integer()) {
      attr.max_items = a["max_items"].get<long long>();
    }
    for (const char* member : {"references", "tenant_object"}) {
      if (!a.contains(member)) continue;
      const Json& ref = a[member];
      if (!ref.is_object() || !ref.contains("type") || !ref["type"].is_string() ||
          !ref.contains("attribute") || !ref["attribute"].is_string()) {
        return common::Status::Error("plug-in schema: " + where + "." + name + "." + member +
                                     " needs a type and an attribute");
      }
      (std::string(member) == "references" ? attr.references : attr.tenant_object) =
          AttributeReference{ref["type"].get<std::string>(), ref["attribute"].get<std::string>()};
      if (ref.contains("owns_list") && ref["owns_list"].is_string()) {
        attr.references->owns_list = ref["owns_list"].get<std::string>();
      }
    }
    // A null default counts as none, so `default_value` is never set to a JSON null.
    if (a.contains("default") && !a["default"].is_null()) attr.default_value = a["default"];
    if (a.contains("applies_when")) {
      const Json& when = a["applies_when"];
      // The null fallback makes a missing member fail the same test as one of the wrong kind. The
      // elements of `values` are not checked here: a non-string among them throws in the
      // conversion below.
      if (!when.is_object() || !when.value("attribute", Json()).is_string() ||
          !when.value("values", Json()).is_array()) {
        return common::Status::Error("plug-in schema: " + where + "." + name +
                                     ".applies_when needs an attribute and values");
      }
      attr.applies_when = {when["attribute"].get<std::string>(),
                           when["values"].get<std::vector<std::string>>()};
    }
    if (a.contains("block")) {
      auto nested = ParseBlock(a["block"], where + "." + name);
      if (!nested.ok()) return nested.status();
      attr.block = std::make_shared<BlockSchema>(std::move(*nested));
    }
    block.attributes.emplace(name, std::move(attr));
  }
  return block;
}

}  // namespace

common::StatusOr<ProviderSchema> ParseProviderSchema(const Json& answer) {
  try {
    ProviderSchema schema;
    schema.raw = answer;
    if (!answer.is_object() || !answer.contains(protocol::key::kResources) ||
        !answer[protocol::key::kResources].is_object()) {
      return common::Status::Error("plug-in schema: no resources object");
    }
    // Without a provider section, `schema.provider` stays a block with no attributes.
    if (answer.contains(protocol::key::kProvider)) {
      auto provider = ParseBlock(answer[protocol::key::kProvider], "provider");
      if (!provider.ok()) return provider.status();
      schema.provider = std::move(*provider);
    }
    for (const auto& [type, block] : answer[protocol::key::kResources].items()) {
      auto parsed = ParseBlock(block, type);
      if (!parsed.ok()) return parsed.status();
      schema.resources.emplace(type, std::move(*parsed));
    }
    // A plug-in older than protocol 1.4 serves no data sources.
    if (answer.contains(protocol::key::kDataSources)) {
      const Json& served = answer[protocol::key::kDataSources];
      if (!served.is_object()) {
        return common::Status::Error("plug-in schema: data_sources is not an object");
      }
      for (const auto& [type, block] : served.items()) {
        // Only the error path goes through ModeType; the map key below stays the bare type.
        auto parsed = ParseBlock(block, ModeType(ResourceMode::kData, type));
        if (!parsed.ok()) return parsed.status();
        schema.data_sources.emplace(type, std::move(*parsed));
      }
    }
    return schema;
  } catch (const std::exception&) {
    // Only a member of the wrong kind throws here.
    return common::Status::Error("plug-in schema: a member holds a value of the wrong kind");
  }
}

}  // namespace cairn_lite
