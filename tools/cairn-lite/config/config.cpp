#include "config/config.h"

#include <algorithm>

#include "config/data_blocks.h"
#include "config/references.h"
#include "protocol/protocol.h"
#include "text/display_text.h"
#include "text/suggest.h"

namespace cairn_lite {

namespace {

using common::Status;

Status Invalid(const std::string& text) {
  return Status::Error(text, common::ErrorKind::kInvalidArgument);
}

Status CheckBlock(Json& body, const BlockSchema& schema, const std::string& where);

std::vector<std::string> AttributeNames(const BlockSchema& schema) {
  std::vector<std::string> names;
  for (const auto& [name, _] : schema.attributes) names.push_back(name);
  return names;
}

std::string PathText(const Json& path) {
  std::string out;
  for (const auto& k : path)
    out += "." + (k.is_string() ? Printable(k.get<std::string>()) : k.dump());
  return out;
}

// A reference must name an attribute (or `id`) that its target's type has,
// down through blocks; anything else would silently read as null.
Status CheckReferencedAttribute(const Reference& ref, const BlockSchema& target,
                                const std::string& type, const std::string& where) {
  const BlockSchema* block = &target;
  std::string owner = type;
  for (std::size_t i = 0; i < ref.path.size(); ++i) {
    const Json& step = ref.path[i];
    if (!step.is_string()) continue;  // an index into a list, set or block
    const std::string name = step.get<std::string>();
    if (i == 0 && name == "id") return Status();
    if (!block) return Status();  // inside a map or scalar list: keys are free
    auto it = block->attributes.find(name);
    if (it == block->attributes.end()) {
      std::vector<std::string> names = AttributeNames(*block);
      if (i == 0) names.push_back("id");
      return Invalid(where + ": reference to " + Printable(ref.address) + PathText(ref.path) +
                     ": " + Printable(owner) + " has no attribute " + Quote(name) +
                     DidYouMean(name, names));
    }
    block = it->second.block.get();
    owner = owner + "." + name;
  }
  return Status();
}

// Room for one resource's values in a message, beside the request around them.
constexpr size_t kMessageRoom = protocol::kMaxMessageBytes - 4096;

Status FitsInMessage(const Json& value, const std::string& where) {
  size_t size = value.dump(-1, ' ', false, Json::error_handler_t::replace).size();
  if (size <= kMessageRoom) return Status();
  return Invalid(where + ": " + std::to_string(size) +
                 " bytes of values; the plug-in accepts messages of at most " +
                 std::to_string(protocol::kMaxMessageBytes) + " bytes");
}

Status CheckAttribute(Json& value, const std::string& name, const AttributeSchema& attr,
                      const std::string& where) {
  if (value.is_null() || !attr.block) return Status();
  if (value.is_object()) {
    if (!attr.max_items || *attr.max_items > 1) {
      return Invalid(where + ": attribute \"" + name +
                     "\" is a block list: give an array of objects");
    }
    value = Json::array({value});
  }
  if (!value.is_array()) {
    return Invalid(where + ": attribute \"" + name + "\" is a block: give an array of objects");
  }
  for (size_t i = 0; i < value.size(); ++i) {
    std::string at = where + "." + name + "." + std::to_string(i);
    if (value[i].is_null()) continue;
    if (!value[i].is_object()) return Invalid(at + ": a block element must be an object");
    Status s = CheckBlock(value[i], *attr.block, at);
    if (!s.ok()) return s;
  }
  return Status();
}

Status CheckBlock(Json& body, const BlockSchema& schema, const std::string& where) {
  for (auto& [name, value] : body.items()) {
    auto it = schema.attributes.find(name);
    if (it == schema.attributes.end()) {
      return Invalid(where + ": unsupported attribute " + Quote(name) +
                     DidYouMean(name, AttributeNames(schema)));
    }
    Status s = CheckAttribute(value, name, it->second, where);
    if (!s.ok()) return s;
  }
  return Status();
}

common::StatusOr<std::vector<MovedEntry>> ParseMoved(const Json& value, const std::string& label) {
  if (!value.is_array()) {
    return Invalid(label + ": \"moved\" must be an array of {\"from\": ADDRESS, \"to\": ADDRESS}");
  }
  std::vector<MovedEntry> moved;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& e = value[i];
    const std::string at = "moved[" + std::to_string(i) + "]";
    if (!e.is_object() || !e.contains("from") || !e["from"].is_string() || !e.contains("to") ||
        !e["to"].is_string() || e.size() != 2) {
      return Invalid(label + ": " + at + " must be {\"from\": ADDRESS, \"to\": ADDRESS}");
    }
    moved.push_back({e["from"].get<std::string>(), e["to"].get<std::string>()});
  }
  return moved;
}

}  // namespace

Status CheckMoved(const Configuration& config) {
  std::vector<std::string> declared;
  for (const ResourceConfig& r : config.resources) declared.push_back(r.address);
  std::vector<std::string> froms;
  for (std::size_t i = 0; i < config.moved.size(); ++i) {
    const MovedEntry& m = config.moved[i];
    const std::string at = "moved[" + std::to_string(i) + "]";
    std::string from_type, from_name, to_type, to_name;
    if (!SplitAddress(m.from, from_type, from_name) || !SplitAddress(m.to, to_type, to_name)) {
      return Invalid(at + ": from and to must be resource addresses (TYPE.NAME)");
    }
    if (from_type != to_type) {
      return Invalid(at + ": cannot move " + Quote(m.from) + " to " + Quote(m.to) +
                     ": the types differ");
    }
    if (config.Find(m.to) == nullptr) {
      return Invalid(at + ": " + Quote(m.to) + " is not declared in the configuration" +
                     DidYouMean(m.to, declared));
    }
    if (config.Find(m.from) != nullptr) {
      return Invalid(at + ": " + Quote(m.from) +
                     " is still declared; a moved resource lives at its new address only");
    }
    if (std::find(froms.begin(), froms.end(), m.from) != froms.end()) {
      return Invalid(at + ": " + Quote(m.from) + " is moved twice");
    }
    froms.push_back(m.from);
  }
  return Status();
}

const ResourceConfig* Configuration::Find(const std::string& address) const {
  auto it =
      std::lower_bound(resources.begin(), resources.end(), address,
                       [](const ResourceConfig& r, const std::string& a) { return r.address < a; });
  return it != resources.end() && it->address == address ? &*it : nullptr;
}

const ResourceConfig* Configuration::FindData(const std::string& address) const {
  auto it =
      std::lower_bound(data_sources.begin(), data_sources.end(), address,
                       [](const ResourceConfig& r, const std::string& a) { return r.address < a; });
  return it != data_sources.end() && it->address == address ? &*it : nullptr;
}

Status CheckAgainstBlock(Json& body, const BlockSchema& schema, const std::string& where) {
  return CheckBlock(body, schema, where);
}

Status CheckReferenceTarget(const Reference& ref, const BlockSchema& target,
                            const std::string& type, const std::string& where) {
  return CheckReferencedAttribute(ref, target, type, where);
}

bool SplitAddress(const std::string& address, std::string& type, std::string& name) {
  auto dot = address.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == address.size()) return false;
  if (address.find('.', dot + 1) != std::string::npos) return false;
  type = address.substr(0, dot);
  name = address.substr(dot + 1);
  return true;
}

common::StatusOr<Configuration> ParseConfiguration(const std::string& text,
                                                   const std::string& label) {
  auto parsed = ParseJsonText(text, label);
  if (!parsed.ok()) return parsed.status();
  const Json& root = *parsed;
  if (!root.is_object()) return Invalid(label + ": the configuration must be a JSON object");
  Configuration config;
  for (const auto& [key, value] : root.items()) {
    if (key == "moved") continue;  // an array, read below
    if (key != "provider" && key != "resource" && key != "data") {
      return Invalid(label + ": unsupported top-level key " + Quote(key));
    }
    if (!value.is_object() && !value.is_null()) {
      return Invalid(label + ": \"" + key + "\" must be an object");
    }
  }
  if (root.contains("provider") && root["provider"].is_object()) {
    for (const auto& [name, settings] : root["provider"].items()) {
      if (name != "ossel") {
        return Invalid("provider." + Printable(name) + ": unsupported provider " + Quote(name));
      }
      if (settings.is_null()) continue;
      if (!settings.is_object()) return Invalid("provider.ossel: settings must be an object");
      config.provider = settings;
    }
  }
  if (root.contains("resource") && root["resource"].is_object()) {
    for (const auto& [type, named] : root["resource"].items()) {
      if (!named.is_object()) {
        return Invalid("resource." + Printable(type) + ": must be an object of resources");
      }
      for (const auto& [name, body] : named.items()) {
        std::string address = type + "." + name;
        if (name.empty() || name.find('.') != std::string::npos) {
          return Invalid("resource." + Printable(address) + ": invalid resource name");
        }
        if (!body.is_object()) {
          return Invalid("resource." + Printable(address) + ": must be an object");
        }
        config.resources.push_back({type, name, address, body});
      }
    }
  }
  std::sort(config.resources.begin(), config.resources.end(),
            [](const ResourceConfig& a, const ResourceConfig& b) { return a.address < b.address; });
  if (root.contains("moved") && !root["moved"].is_null()) {
    auto moved = ParseMoved(root["moved"], label);
    if (!moved.ok()) return moved.status();
    config.moved = std::move(*moved);
  }
  if (root.contains("data")) {
    Status data = ParseDataBlocks(root["data"], config);
    if (!data.ok()) return data;
  }
  // Each resource travels to the plug-in in messages of bounded size; say so
  // here, with the file, rather than have the plug-in refuse them later.
  if (text.size() > kMessageRoom) {
    Status s = FitsInMessage(config.provider, label + ": provider.ossel");
    for (size_t i = 0; s.ok() && i < config.resources.size(); ++i) {
      s = FitsInMessage(config.resources[i].body,
                        label + ": resource." + Printable(config.resources[i].address));
    }
    if (!s.ok()) return s;
  }
  return config;
}

common::StatusOr<Configuration> LoadConfiguration(const std::string& path) {
  auto text = ReadWholeFile(path);
  if (!text.ok()) {
    return Invalid("cannot load the configuration: " + text.status().message());
  }
  return ParseConfiguration(*text, path);
}

Status CheckConfiguration(Configuration& config, const ProviderSchema& schema) {
  Status s = CheckBlock(config.provider, schema.provider, "provider.ossel");
  if (!s.ok()) return s;
  s = CheckMoved(config);
  if (!s.ok()) return s;
  for (auto& r : config.resources) {
    auto it = schema.resources.find(r.type);
    if (it == schema.resources.end()) {
      std::vector<std::string> types;
      for (const auto& [type, _] : schema.resources) types.push_back(type);
      return Invalid("resource." + Printable(r.address) + ": unsupported resource type " +
                     Quote(r.type) + DidYouMean(r.type, types));
    }
    s = CheckBlock(r.body, it->second, "resource." + Printable(r.address));
    if (!s.ok()) return s;
  }
  for (const auto& r : config.resources) {
    auto refs = ReferencesIn(r.body);
    if (!refs.ok())
      return Invalid("resource." + Printable(r.address) + ": " + refs.status().message());
    for (const auto& placed : *refs) {
      const ResourceConfig* target = config.Find(placed.ref.address);
      if (!target) continue;  // an undeclared resource is reported with the dependencies
      auto type = schema.resources.find(target->type);
      if (type == schema.resources.end()) continue;
      s = CheckReferencedAttribute(placed.ref, type->second, target->type,
                                   "resource." + Printable(r.address) + PathText(placed.path));
      if (!s.ok()) return s;
    }
  }
  return CheckDataBlocks(config, schema);
}

}  // namespace cairn_lite
