// The host's configuration reader: parse, check against a schema, order by
// references and resolve them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config.h"
#include "config/dependency_graph.h"
#include "config/references.h"

namespace {

// One resource type, toy_item, covers a text, a list of text and a block of at most one item. An
// input has to fit these names and kinds to get beyond the schema check.
cairn_lite::ProviderSchema MakeSchema() {
  using cairn_lite::AttributeSchema;
  cairn_lite::ProviderSchema schema;
  AttributeSchema text;
  text.type = "string";
  AttributeSchema list;
  list.type = "list";
  list.element = "string";
  AttributeSchema block;
  block.type = "list";
  block.max_items = 1;
  block.block = std::make_shared<cairn_lite::BlockSchema>();
  block.block->attributes["label"] = text;
  auto& item = schema.resources["toy_item"].attributes;
  item["name"] = text;
  item["tags"] = list;
  item["settings"] = block;
  schema.provider.attributes["domain"] = text;
  return schema;
}

}  // namespace

// Each stage needs the result or the approval of the one before, so the first failure ends the run
// as an ordinary rejection.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and reused, since it does not depend on the input.
  static const cairn_lite::ProviderSchema schema = MakeSchema();
  std::string text(reinterpret_cast<const char*>(data), size);
  auto config = cairn_lite::ParseConfiguration(text, "main.cairn.json");
  if (!config.ok()) return 0;
  if (!cairn_lite::CheckConfiguration(*config, schema).ok()) return 0;
  auto deps = cairn_lite::ConfigDependencies(*config);
  if (!deps.ok()) return 0;
  if (!cairn_lite::DependencyOrder(*deps).ok()) return 0;
  cairn_lite::KnownResource known{
      cairn_lite::Json::parse(R"({"id":"x","attributes":{"name":"n","tags":["a"]}})"),
      cairn_lite::Json::array()};
  cairn_lite::ResourceLookup lookup = [&](const std::string& address) {
    // The parity of the address length makes both outcomes reachable: "toy_item.ab" has 11
    // characters and is found, "toy_item.a" has 10 and is not.
    return address.size() % 2 ? &known : nullptr;
  };
  for (const auto& r : config->resources) (void)cairn_lite::ResolveReferences(r.body, lookup);
  return 0;
}
