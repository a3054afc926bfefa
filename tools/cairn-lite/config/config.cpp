/*
 * Reads the JSON configuration into a Configuration and checks it against the provider's schema.
 * Text goes through ParseJsonText to ConfigurationOf, which moves the parts out of the tree, sorts
 * the resources and stops at the first fault. CheckConfiguration then runs on that result and
 * gathers its faults, first block by block, then reference by reference, and looks for cycles once
 * the rest holds. Find and FindData search by bisection, so both lists must stay sorted by
 * address. VariableLookups keeps values made from variables under a lock, and CompactBodies comes
 * last, since it empties the bodies that the checks read.
 */
#include "config/config.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "config/data_blocks.h"
#include "config/expressions/parser.h"
#include "config/expressions/type_constraint.h"
#include "config/lifecycle.h"
#include "config/meta_arguments.h"
#include "config/references.h"
#include "protocol/protocol.h"
#include "text/address.h"
#include "text/display_text.h"
#include "text/provider_name.h"
#include "text/suggest.h"

namespace cairn_lite {

namespace {

using common::Status;

Status Invalid(const std::string& text) {
  return Status::Error(text, common::ErrorKind::kInvalidArgument);
}

// Declared ahead because CheckAttribute and CheckBlock call each other, one level of nested block
// at a time.
Status CheckBlock(Json& body, const BlockSchema& schema, const std::string& where);

std::vector<std::string> AttributeNames(const BlockSchema& schema) {
  std::vector<std::string> names;
  for (const auto& [name, _] : schema.attributes) names.push_back(name);
  return names;
}

// Spells a path the way messages show it: ["rule", 0, "port"] becomes ".rule.0.port".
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
  // Walks schema and path together. For rule.0.port, `rule` moves to the nested block, 0 is passed
  // over, and `port` is looked up in that block.
  const BlockSchema* block = &target;
  std::string owner = type;
  for (std::size_t i = 0; i < ref.path.size(); ++i) {
    const Json& step = ref.path[i];
    if (!step.is_string()) continue;  // an index into a list, set or block
    const std::string name = step.get<std::string>();
    // `id` is accepted as the first step without asking the schema, which need not list it; deeper
    // down it is an attribute like the others.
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
    // Null when the attribute holds no block; the next named step then ends the walk with success.
    block = it->second.block.get();
    // Grows with the walk, so a fault deep inside names the block at fault, such as TYPE.rule, and
    // not just the resource type.
    owner = owner + "." + name;
  }
  return Status();
}

// Room for one resource's values in a message, beside the request around them.
constexpr size_t kMessageRoom = protocol::kMaxMessageBytes - 4096;

Status FitsInMessage(const Json& value, const std::string& where) {
  // Measures the compact JSON form. The replace handler substitutes invalid UTF-8, where the
  // default one would throw.
  size_t size = value.dump(-1, ' ', false, Json::error_handler_t::replace).size();
  if (size <= kMessageRoom) return Status();
  return Invalid(where + ": " + std::to_string(size) +
                 " bytes of values; the plug-in accepts messages of at most " +
                 std::to_string(protocol::kMaxMessageBytes) + " bytes");
}

// A text that is exactly one `${ }`: it stands for the value computed,
// whatever its shape. Any other text is a text, and no block.
bool IsWholeReference(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // A cheap test first: a text without "${" need not be parsed.
  if (text.find("${") == std::string::npos) return false;
  const auto parsed = expr::SharedTemplateParse(text);
  // "${a.b.c}" counts, while "x-${a.b.c}" parses to a template and does not. A text with a parse
  // error counts too, so that the block check makes no complaint about its shape.
  return parsed->error || (!parsed->literal && parsed->root->type != expr::NodeType::kTemplate);
}

// Looks at block attributes only: a null, or a value whose schema has no block, passes as it is.
// It may rewrite `value`, which is why the body is passed down as mutable.
Status CheckAttribute(Json& value, const std::string& name, const AttributeSchema& attr,
                      const std::string& where) {
  if (value.is_null() || !attr.block) return Status();
  // Its shape is known once the reference is resolved; the plug-in checks it then.
  if (IsWholeReference(value)) return Status();
  if (value.is_object()) {
    // A lone object is a shorthand for blocks that can occur at most once. With no limit, or one
    // above 1, the array has to be written out.
    if (!attr.max_items || *attr.max_items > 1) {
      return Invalid(where + ": attribute \"" + name +
                     "\" is a block list: give an array of objects");
    }
    // Brings the shorthand to the array form, {"size": 1} to [{"size": 1}], so that the loop below
    // and later readers of the body meet one shape.
    value = Json::array({value});
  }
  if (!value.is_array()) {
    return Invalid(where + ": attribute \"" + name + "\" is a block: give an array of objects");
  }
  // Null elements are passed over but keep their place, so the index in a message matches the list
  // as written.
  for (size_t i = 0; i < value.size(); ++i) {
    std::string at = where + "." + name + "." + std::to_string(i);
    if (value[i].is_null()) continue;
    if (!value[i].is_object()) return Invalid(at + ": a block element must be an object");
    Status s = CheckBlock(value[i], *attr.block, at);
    if (!s.ok()) return s;
  }
  return Status();
}

// Stops at the first fault within one body. Values may be rewritten during the loop, but keys are
// neither added nor removed, so the iteration stays valid. A null body has no items and passes.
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

// Checks the shape alone; whether the addresses parse and are declared is left to CheckMoved,
// which needs the whole configuration.
common::StatusOr<std::vector<MovedEntry>> ParseMoved(const Json& value, const std::string& label) {
  if (!value.is_array()) {
    return Invalid(label + ": \"moved\" must be an array of {\"from\": ADDRESS, \"to\": ADDRESS}");
  }
  std::vector<MovedEntry> moved;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& e = value[i];
    const std::string at = "moved[" + std::to_string(i) + "]";
    // contains() has to come before each [] because reading a missing key of a const Json is
    // undefined. The size test refuses extra members beside from and to.
    if (!e.is_object() || !e.contains("from") || !e["from"].is_string() || !e.contains("to") ||
        !e["to"].is_string() || e.size() != 2) {
      return Invalid(label + ": " + at + " must be {\"from\": ADDRESS, \"to\": ADDRESS}");
    }
    moved.push_back({e["from"].get<std::string>(), e["to"].get<std::string>()});
  }
  return moved;
}

}  // namespace

// Requires config.resources to be sorted, since it looks addresses up with Find. The entries are
// taken in order and the first fault ends the check, so CheckConfiguration gets at most one line
// from here.
Status CheckMoved(const Configuration& config) {
  std::vector<std::string> declared;
  for (const ResourceConfig& r : config.resources) declared.push_back(r.address);
  std::vector<std::string> froms;
  for (std::size_t i = 0; i < config.moved.size(); ++i) {
    const MovedEntry& m = config.moved[i];
    const std::string at = "moved[" + std::to_string(i) + "]";
    const auto from = Address::Parse(m.from);
    const auto to = Address::Parse(m.to);
    if (!from || !to || from->IsData() || to->IsData()) {
      return Invalid(at + ": from and to must be resource addresses (TYPE.NAME or TYPE.NAME[KEY])");
    }
    // Before the instances are expanded a keyed address is declared when
    // its block has count or for_each; an unkeyed one when its block has not.
    const auto declared_at = [&config](const Address& a) {
      Address bare = a;
      // The block is looked up without its key: T.web[0] is first sought as T.web.
      bare.key = std::monostate();
      const ResourceConfig* r = config.Find(bare.Text());
      // Falls back to the full text, for a resource that is itself listed under a keyed address.
      if (r == nullptr && a.HasKey()) r = config.Find(a.Text());
      if (r == nullptr) return false;
      // With count on T.web, T.web[0] is declared and T.web is not, so a move from T.web to
      // T.web[0] passes. Without count it is the other way round.
      return r->HasInstances() ? a.HasKey() : (r->address == a.Text());
    };
    if (from->type != to->type) {
      return Invalid(at + ": cannot move " + Quote(m.from) + " to " + Quote(m.to) +
                     ": the types differ");
    }
    if (!declared_at(*to)) {
      return Invalid(at + ": " + Quote(m.to) + " is not declared in the configuration" +
                     DidYouMean(m.to, declared));
    }
    if (declared_at(*from)) {
      return Invalid(at + ": " + Quote(m.from) +
                     " is still declared; a moved resource lives at its new address only");
    }
    // One old address cannot be taken to two new ones, so a second entry with the same `from` is
    // refused.
    if (std::find(froms.begin(), froms.end(), m.from) != froms.end()) {
      return Invalid(at + ": " + Quote(m.from) + " is moved twice");
    }
    froms.push_back(m.from);
  }
  return Status();
}

// Bisects, so `resources` must be sorted by address; on an unsorted list it can miss an entry that
// is there. The pointer leads into the vector and lasts until the vector is changed. Null means
// not declared.
const ResourceConfig* Configuration::Find(const std::string& address) const {
  auto it =
      std::lower_bound(resources.begin(), resources.end(), address,
                       [](const ResourceConfig& r, const std::string& a) { return r.address < a; });
  // lower_bound gives the first address not less than the one sought, which may be a different
  // one, hence the comparison.
  return it != resources.end() && it->address == address ? &*it : nullptr;
}

// Same search and same rules as Find, over data_sources, which must be sorted by address too.
const ResourceConfig* Configuration::FindData(const std::string& address) const {
  auto it =
      std::lower_bound(data_sources.begin(), data_sources.end(), address,
                       [](const ResourceConfig& r, const std::string& a) { return r.address < a; });
  return it != data_sources.end() && it->address == address ? &*it : nullptr;
}

// Gives other files the file-local CheckBlock, including its effect on the body: a lone object for
// a single block is wrapped in an array.
Status CheckAgainstBlock(Json& body, const BlockSchema& schema, const std::string& where) {
  return CheckBlock(body, schema, where);
}

Status CheckReferenceTarget(const Reference& ref, const BlockSchema& target,
                            const std::string& type, const std::string& where) {
  return CheckReferencedAttribute(ref, target, type, where);
}

namespace {

// The members a configuration may hold at its top.
constexpr const char* kTopLevelKeys[] = {"provider", "resource", "data",  "variable",
                                         "locals",   "output",   "moved", "cairn"};

bool IsTopLevelKey(const std::string& key) {
  for (const char* k : kTopLevelKeys) {
    if (key == k) return true;
  }
  return false;
}

std::vector<std::string> TopLevelKeys() {
  return {std::begin(kTopLevelKeys), std::end(kTopLevelKeys)};
}

// A name that a reference can spell: no dot, not empty.
Status CheckName(const std::string& kind, const std::string& name, const std::string& where) {
  // A dot separates the steps of a reference, so a name such as "a.b" would be read as two steps.
  if (name.empty() || name.find('.') != std::string::npos) {
    return Invalid(where + ": invalid " + kind + " name " + Quote(name));
  }
  return Status();
}

// `true` / `false`, or their texts.
bool ReadFlag(const Json& value, bool& out) {
  if (value.is_boolean()) {
    out = value.get<bool>();
    return true;
  }
  if (value == "true" || value == "false") {
    out = value == "true";
    return true;
  }
  // Null counts as not written: the result is true and `out` keeps the value it had. Other values,
  // numbers included, give false.
  return value.is_null();
}

Status ParseResource(const std::string& type, const std::string& name, Json& written,
                     ResourceConfig& out) {
  out.type = type;
  out.name = name;
  out.address = AddressText(ResourceMode::kManaged, type, name);
  const std::string where = "resource." + Printable(out.address);
  if (Status s = CheckName("resource", name, where); !s.ok()) {
    return Invalid(where + ": invalid resource name");
  }
  if (!written.is_object()) return Invalid(where + ": must be an object");
  // Moves the body out of the tree instead of copying it; `written` must not be read for its
  // contents afterwards.
  out.body = std::move(written);
  // The host's own arguments are dealt with here, at parsing, before CheckBlock holds the body
  // against the plug-in's schema.
  return TakeMetaArguments(out, where);
}

Status ParseVariable(const std::string& name, const Json& j, VariableConfig& out) {
  const std::string where = "variable." + Printable(name);
  if (Status s = CheckName("variable", name, "variable"); !s.ok()) return s;
  out.name = name;
  // A null declares the variable with no settings at all; `out` then has just its name.
  if (j.is_null()) return Status();
  if (!j.is_object()) return Invalid(where + ": must be an object");
  for (const auto& [key, value] : j.items()) {
    if (key == "type") {
      if (value.is_null()) continue;
      std::string error;
      // The text is parsed here only to refuse a bad type early. What is stored is the text
      // itself, not the parsed constraint.
      if (!value.is_string() || !expr::ParseTypeConstraint(value.get<std::string>(), error)) {
        return Invalid(where + ": " + (value.is_string() ? error + "; " : std::string()) +
                       "a type is string, number, bool, any, list(T), set(T), map(T), "
                       "object({NAME = T, ...}) or tuple([T, ...])");
      }
      out.type = value.get<std::string>();
    } else if (key == "default") {
      // A default of null is the same as none: has_default stays false, though the key was
      // written.
      out.has_default = !value.is_null();
      out.default_value = value;
    } else if (key == "sensitive") {
      if (!ReadFlag(value, out.sensitive))
        return Invalid(where + ": sensitive must be true or false");
    } else if (key == "description") {
      if (!value.is_string() && !value.is_null())
        return Invalid(where + ": description must be a text");
      out.description = value.is_string() ? value.get<std::string>() : "";
    } else {
      return Invalid(where + ": unsupported setting " + Quote(key) +
                     DidYouMean(key, {"type", "default", "sensitive", "description"}));
    }
  }
  return Status();
}

Status ParseOutput(const std::string& name, const Json& j, OutputConfig& out) {
  const std::string where = "output." + Printable(name);
  if (Status s = CheckName("output", name, "output"); !s.ok()) return s;
  out.name = name;
  if (!j.is_object()) return Invalid(where + ": must be an object with a value");
  // The key must be there, but its value may be null, since only presence is tested.
  if (!j.contains("value")) return Invalid(where + ": value is not set");
  for (const auto& [key, value] : j.items()) {
    if (key == "value") {
      out.value = value;
    } else if (key == "sensitive") {
      if (!ReadFlag(value, out.sensitive))
        return Invalid(where + ": sensitive must be true or false");
    } else if (key == "description") {
      if (!value.is_string() && !value.is_null())
        return Invalid(where + ": description must be a text");
      out.description = value.is_string() ? value.get<std::string>() : "";
    } else {
      return Invalid(where + ": unsupported setting " + Quote(key) +
                     DidYouMean(key, {"value", "sensitive", "description"}));
    }
  }
  return Status();
}

}  // namespace

// Fills `out` on top of what it holds: null settings, or keys left out, keep the values already
// there. The paths in ignore_changes are split here and held against the schema later, in
// CheckConfiguration.
Status ParseLifecycle(const Json& j, Lifecycle& out, const std::string& where) {
  if (j.is_null()) return Status();
  if (!j.is_object()) return Invalid(where + ": lifecycle must be an object");
  for (const auto& [key, value] : j.items()) {
    if (key == "prevent_destroy") {
      if (!ReadFlag(value, out.prevent_destroy)) {
        return Invalid(where + ": lifecycle.prevent_destroy must be true or false");
      }
    } else if (key == "ignore_changes") {
      if (value.is_null()) continue;
      if (value == "all") {
        out.ignore_all = true;
        continue;
      }
      if (!value.is_array()) {
        return Invalid(where +
                       ": lifecycle.ignore_changes must be a list of attribute paths or \"all\"");
      }
      for (const auto& path : value) {
        if (!path.is_string()) {
          return Invalid(where +
                         ": lifecycle.ignore_changes must be a list of attribute paths or \"all\"");
        }
        // "all" may also stand inside the list. For ["tags", "all"] the flag is set and the path
        // `tags` is kept as well.
        if (path == "all") {
          out.ignore_all = true;
          continue;
        }
        out.ignore_changes.push_back(ParseAttributePath(path.get<std::string>()));
      }
    } else {
      return Invalid(where + ": unsupported lifecycle setting " + Quote(key) +
                     DidYouMean(key, {"ignore_changes", "prevent_destroy"}));
    }
  }
  return Status();
}

namespace {

// Every top-level key is one the reader knows, each an object (or null).
Status CheckTopLevel(const Json& root, const std::string& label) {
  for (const auto& [key, value] : root.items()) {
    if (key == "moved") continue;  // an array, read below
    if (!IsTopLevelKey(key)) {
      return Invalid(label + ": unsupported top-level key " + Quote(key) +
                     DidYouMean(key, TopLevelKeys()));
    }
    // Null passes as an empty section; the readers of each section test for an object before they
    // go into it.
    if (!value.is_object() && !value.is_null()) {
      return Invalid(label + ": \"" + key + "\" must be an object");
    }
  }
  return Status();
}

Status ParseProvider(const Json& root, Configuration& config) {
  if (root.contains("provider") && root["provider"].is_object()) {
    for (const auto& [name, settings] : root["provider"].items()) {
      if (name != kProviderName) {
        return Invalid("provider." + Printable(name) + ": unsupported provider " + Quote(name));
      }
      // Null settings leave config.provider as it was, so naming the provider without settings is
      // allowed.
      if (settings.is_null()) continue;
      if (!settings.is_object()) {
        return Invalid(std::string(kProviderAddress) + ": settings must be an object");
      }
      config.provider = settings;
    }
  }
  return Status();
}

Status ParseResources(Json& root, Configuration& config) {
  if (root.contains("resource") && root["resource"].is_object()) {
    // Reserved once: a vector left to grow holds up to twice the blocks.
    size_t blocks = 0;
    // Counts names, not types: one type with 3 names and another with 1 reserve 4. A type that is
    // no object counts 0 here and is refused in the loop below.
    for (const auto& named : root["resource"]) blocks += named.is_object() ? named.size() : 0;
    config.resources.reserve(blocks);
    for (auto& [type, named] : root["resource"].items()) {
      if (!named.is_object()) {
        return Invalid("resource." + Printable(type) + ": must be an object of resources");
      }
      for (auto& [name, body] : named.items()) {
        ResourceConfig rc;
        // The first bad resource ends the reading. Each good body has been moved out of `root` by
        // then, so the tree cannot be read a second time.
        if (Status s = ParseResource(type, name, body, rc); !s.ok()) return s;
        config.resources.push_back(std::move(rc));
      }
    }
  }
  return Status();
}

}  // namespace

namespace {

// The Configuration of a parsed file; its members are moved out of `root`.
common::StatusOr<Configuration> ConfigurationOf(Json& root, size_t text_size,
                                                const std::string& label) {
  if (!root.is_object()) return Invalid(label + ": the configuration must be a JSON object");
  Configuration config;
  config.site.file = label;
  // Comes first, because the readers below skip a section that is not an object; without this
  // check a section of the wrong shape would go unnoticed.
  if (Status s = CheckTopLevel(root, label); !s.ok()) return s;
  if (Status s = ParseProvider(root, config); !s.ok()) return s;
  if (Status s = ParseResources(root, config); !s.ok()) return s;
  if (root.contains("variable") && root["variable"].is_object()) {
    for (const auto& [name, j] : root["variable"].items()) {
      VariableConfig v;
      if (Status s = ParseVariable(name, j, v); !s.ok()) return s;
      config.variables[name] = std::move(v);
    }
  }
  if (root.contains("locals") && root["locals"].is_object()) {
    for (auto& [name, j] : root["locals"].items()) {
      if (Status s = CheckName("local", name, "locals"); !s.ok()) return s;
      // A local may hold a value of whatever shape; its references are checked later, once the
      // other sections are known.
      config.locals[name] = std::move(j);
    }
  }
  if (root.contains("output") && root["output"].is_object()) {
    for (const auto& [name, j] : root["output"].items()) {
      OutputConfig out;
      if (Status s = ParseOutput(name, j, out); !s.ok()) return s;
      config.outputs[name] = std::move(out);
    }
  }
  // Find bisects this list, so the sort has to follow the last resource added and come before the
  // first lookup.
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
  if (text_size > kMessageRoom) {
    Status s = FitsInMessage(config.provider, label + ": provider.ossel");
    // s.ok() in the condition ends the loop at the first block too large, and skips it if the
    // provider settings already were.
    for (size_t i = 0; s.ok() && i < config.resources.size(); ++i) {
      s = FitsInMessage(config.resources[i].body,
                        label + ": resource." + Printable(config.resources[i].address));
    }
    if (!s.ok()) return s;
  }
  return config;
}

}  // namespace

// For text that is already in memory: `label` stands in for the file name in messages and in
// site.file. site.module_dir is not set here; LoadConfiguration does that.
common::StatusOr<Configuration> ParseConfiguration(const std::string& text,
                                                   const std::string& label) {
  auto parsed = ParseJsonText(text, label);
  if (!parsed.ok()) return parsed.status();
  return ConfigurationOf(*parsed, text.size(), label);
}

// Reports failure in file.error rather than through the return type, so the caller still gets the
// path and whether the file was missing. LoadConfiguration hands that error on.
ConfigurationFile ReadConfigurationFile(const std::string& path) {
  ConfigurationFile file;
  file.path = path;
  file.missing = FileIsMissing(path);
  auto text = ReadWholeFile(path);
  if (!text.ok()) {
    file.error = Invalid("cannot load the configuration: " + text.status().message());
    return file;
  }
  // Kept because the text itself is dropped on return, and ConfigurationOf needs its size to
  // decide whether the blocks must be measured.
  file.size = text->size();
  auto parsed = ParseJsonText(*text, path);
  if (!parsed.ok()) {
    file.error = parsed.status();
    return file;
  }
  file.tree = std::move(*parsed);
  return file;
}

common::StatusOr<Configuration> LoadConfiguration(ConfigurationFile& file) {
  if (!file.error.ok()) return file.error;
  // Takes the tree out of `file`, so a ConfigurationFile can be loaded once; a second call would
  // find null and be refused as not an object.
  Json tree = std::move(file.tree);
  auto config = ConfigurationOf(tree, file.size, file.path);
  if (config.ok()) {
    const std::string dir = std::filesystem::path(file.path).parent_path().string();
    // "env/main.json" gives "env"; a bare "main.json" has an empty parent path and gives ".".
    config->site.module_dir = dir.empty() ? "." : dir;
  }
  return config;
}

common::StatusOr<Configuration> LoadConfiguration(const std::string& path) {
  ConfigurationFile file = ReadConfigurationFile(path);
  return LoadConfiguration(file);
}

// Copies nothing from `other`. The entries are made on demand from a configuration's variables, so
// the target drops its own and starts afresh. Pointers that Find gave out from the target must not
// be used after this. `other` is not locked because none of its members are read.
VariableLookups& VariableLookups::operator=(const VariableLookups& other) {
  if (this != &other) {
    std::lock_guard<std::mutex> lock(mu_);
    made_.clear();
    replaced_.clear();
  }
  return *this;
}

// Makes the entry for a variable on first use and reuses it while value and sensitivity stay the
// same. The lock covers the stored entries but not `config`, so the configuration must not be
// changed during the call.
const KnownResource* VariableLookups::Find(const Configuration& config,
                                           const std::string& name) const {
  // A static null, so that `current` can refer to something for a variable without a value.
  static const Json kNone;
  auto value = config.variable_values.find(name);
  const Json& current = value == config.variable_values.end() ? kNone : value->second;
  auto declared = config.variables.find(name);
  const bool sensitive = declared != config.variables.end() && declared->second.sensitive;
  std::lock_guard<std::mutex> lock(mu_);
  // Inserts an empty entry on the first request; the test of `entry` below tells that case apart.
  auto& entry = made_[name];
  if (entry && entry->sensitive == sensitive && entry->state["attributes"] == current) {
    return entry.get();
  }
  auto made = std::make_shared<KnownResource>();
  made->state = Json{{"attributes", current}};
  made->sensitive = sensitive;
  made->value = std::make_shared<const expr::Value>(expr::FromJson(current));
  // Keeps the outdated entry alive, since callers may still hold the plain pointer returned for
  // it. Dropping it here would leave them with a dangling one.
  if (entry) replaced_.push_back(std::move(entry));
  entry = std::move(made);
  return entry.get();
}

namespace {

std::vector<std::string> ResourceAddresses(const Configuration& config) {
  std::vector<std::string> out;
  for (const auto& r : config.resources) out.push_back(r.address);
  return out;
}

template <typename Map>
std::vector<std::string> Keys(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [k, _] : map) out.push_back(k);
  return out;
}

// Every reference in `value` names something declared: a variable, a
// local, or a resource and one of its attributes. Every reference that
// does not is reported, one line each.
Status CheckReferencesIn(const Json& value, const std::string& where, const Configuration& config,
                         const ProviderSchema& schema, bool resources_allowed) {
  std::string errors;
  const auto fault = [&](const std::string& text) {
    errors += (errors.empty() ? "" : "\n") + text;
  };
  // The place is spelt out only for a fault.
  const auto at = [&](const Json& path) { return where + PathText(path); };
  // Called for each reference found. Variables and locals are settled first, so the refusal of
  // resources below still lets provider settings use those two.
  const ReferenceVisitor check = [&](const Json& path, const Reference& ref) {
    if (ref.prefix == "var") {
      if (!config.variables.count(ref.name)) {
        fault(at(path) + ": reference to undeclared variable " + Quote(ref.name) +
              DidYouMean(ref.name, Keys(config.variables)));
      }
      return;
    }
    if (ref.prefix == "local") {
      if (!config.locals.count(ref.name)) {
        fault(at(path) + ": reference to undeclared local " + Quote(ref.name) +
              DidYouMean(ref.name, Keys(config.locals)));
      }
      return;
    }
    if (!resources_allowed) {
      fault(at(path) + ": provider settings may refer to variables and locals only, not to " +
            Printable(ref.address));
      return;
    }
    if (ref.prefix == "data") {
      // Its attributes are checked with the data blocks.
      if (!config.FindData(ref.address)) {
        fault(at(path) + ": " + UndeclaredText(config, ref.address));
      }
      return;
    }
    const ResourceConfig* target = config.Find(ref.address);
    if (!target) {
      fault(at(path) + ": reference to undeclared resource " + Quote(ref.address) +
            DidYouMean(ref.address, ResourceAddresses(config)));
      return;
    }
    auto type = schema.resources.find(target->type);
    // Quiet here, because CheckConfiguration reports the unknown type once, at the resource
    // itself.
    if (type == schema.resources.end()) return;
    // A bare TYPE.NAME is allowed only for a resource with count or for_each, where it means all
    // of its instances.
    if (ref.path.empty() && !target->HasInstances()) {
      fault(at(path) + ": invalid reference \"" + Printable(ref.address) +
            "\": expected ${TYPE.NAME.ATTR}");
      return;
    }
    // With instances, the first step is the key and no attribute. For T.web[0].port the path is
    // [0, "port"] and `port` is what gets checked; for T.web[0] nothing is left after the key, so
    // it means the whole instance.
    const bool drop_key = target->HasInstances() && !ref.path.empty();
    if (ref.path.size() == (drop_key ? 1u : 0u)) return;  // the whole resource
    // The path is cut on a copy, as the visitor gets the reference as const.
    Reference in_instance = ref;
    if (drop_key) in_instance.path.erase(0);
    Status s = CheckReferencedAttribute(in_instance, type->second, target->type, at(path));
    if (!s.ok()) fault(s.message());
  };
  // If the walk itself fails, its message is returned in place of the faults gathered so far in
  // this value.
  Status walked = ForEachReference(value, check, &config.site);
  if (!walked.ok()) return Invalid(where + ": " + walked.message());
  return errors.empty() ? Status() : Invalid(errors);
}

// Locals may refer to each other, never in a circle.
Status CheckLocalCycles(const Configuration& config) {
  std::map<std::string, int> mark;  // 1 visiting, 2 done
  std::vector<std::string> trail;
  // Depth-first search. It is a std::function because a lambda declared with auto could not call
  // itself by name.
  std::function<Status(const std::string&)> visit = [&](const std::string& name) -> Status {
    if (mark[name] == 2) return Status();
    if (mark[name] == 1) {
      std::string cycle;
      // Starts at the first place of the repeated name, which cuts the way in: for x to a to b and
      // back to a, the message reads "local.a -> local.b -> local.a" without x.
      auto it = std::find(trail.begin(), trail.end(), name);
      for (; it != trail.end(); ++it) cycle += "local." + Printable(*it) + " -> ";
      return Invalid("locals: cycle: " + cycle + "local." + Printable(name));
    }
    mark[name] = 1;
    trail.push_back(name);
    auto refs = ReferencesIn(config.locals.at(name));
    if (refs.ok()) {
      for (const auto& placed : *refs) {
        // Variables and resources cannot lead back to a local here, so only references between
        // declared locals are followed.
        if (placed.ref.prefix != "local" || !config.locals.count(placed.ref.name)) continue;
        if (Status s = visit(placed.ref.name); !s.ok()) return s;
      }
    }
    trail.pop_back();
    // Marked done after all it refers to has passed, so a local that several others share is
    // walked once.
    mark[name] = 2;
    return Status();
  };
  for (const auto& [name, _] : config.locals) {
    if (Status s = visit(name); !s.ok()) return s;
  }
  return Status();
}

}  // namespace

Status CheckConfiguration(Configuration& config, const ProviderSchema& schema) {
  // Every fault is reported at once, one line each, so that one run shows
  // what to fix; a resource whose type is unknown is checked no further.
  std::string errors;
  // Gathers instead of returning: a status that is ok adds nothing, and a message of several lines
  // goes in as it is.
  const auto fault = [&](const Status& s) {
    if (!s.ok()) errors += (errors.empty() ? "" : "\n") + s.message();
  };
  fault(CheckBlock(config.provider, schema.provider, kProviderAddress));
  fault(CheckMoved(config));
  // One schema copy per type, however many resources have it; each r.schema shares ownership of
  // that copy.
  std::map<std::string, std::shared_ptr<const BlockSchema>> shared;
  for (auto& r : config.resources) {
    const std::string where = "resource." + Printable(r.address);
    auto it = schema.resources.find(r.type);
    if (it == schema.resources.end()) {
      std::vector<std::string> types;
      for (const auto& [type, _] : schema.resources) types.push_back(type);
      fault(Invalid(where + ": unsupported resource type " + Quote(r.type) +
                    DidYouMean(r.type, types)));
      continue;
    }
    // Names the host gives a meaning of its own inside a resource.
    for (const MetaArgument& meta : MetaArguments()) {
      if (it->second.attributes.count(meta.name)) {
        // Returns at once, dropping the gathered lines, because this is a fault of the plug-in's
        // schema and no edit of the configuration would settle it.
        return Invalid("plug-in schema: " + Printable(r.type) + " has an attribute named " +
                       Quote(meta.name) + ", a name the host keeps for itself");
      }
    }
    auto& block = shared[r.type];
    if (!block) block = std::make_shared<const BlockSchema>(it->second);
    r.schema = block;
    // Also brings single blocks to array form, so it must run before the reference checks below,
    // which walk the same bodies and name places by index.
    fault(CheckBlock(r.body, it->second, where));
    for (const auto& path : r.lifecycle.ignore_changes) {
      Status s = CheckAttributePath(path, it->second, r.type);
      if (!s.ok()) fault(Invalid(where + ": lifecycle.ignore_changes: " + s.message()));
    }
    for (const auto& d : r.depends_on) {
      // Tested before the lookups, since Find would find the resource itself and let it pass.
      if (d == r.address) {
        fault(Invalid(where + ": depends_on names the resource itself"));
      } else if (HasDataPrefix(d)) {
        if (!config.FindData(d))
          fault(Invalid(where + ": depends_on: " + UndeclaredText(config, d)));
      } else if (!config.Find(d)) {
        fault(Invalid(where + ": depends_on: undeclared resource " + Quote(d) +
                      DidYouMean(d, ResourceAddresses(config))));
      }
    }
  }
  for (auto& dc : config.data_sources) {
    auto type = schema.data_sources.find(dc.type);
    if (type == schema.data_sources.end()) continue;  // named with the data blocks
    // Keyed by mode and type, so a data source whose type has the same name as a resource type
    // does not get the resource's schema.
    auto& block = shared[ModeType(ResourceMode::kData, dc.type)];
    if (!block) block = std::make_shared<const BlockSchema>(type->second);
    dc.schema = block;
  }
  // The last argument keeps references to resources and data sources out of the provider settings.
  fault(CheckReferencesIn(config.provider, kProviderAddress, config, schema, false));
  // A loop of its own, so that it also takes in the resources whose type was unknown and which the
  // first loop left early.
  for (const ResourceConfig& r : config.resources) {
    fault(CheckReferencesIn(r.body, "resource." + Printable(r.address), config, schema, true));
  }
  for (const auto& [name, value] : config.locals) {
    fault(CheckReferencesIn(value, "local." + Printable(name), config, schema, true));
  }
  for (const auto& [name, output] : config.outputs) {
    fault(CheckReferencesIn(output.value, "output." + Printable(name), config, schema, true));
  }
  // Cycles and the data blocks' own checks assume references that resolve.
  if (!errors.empty()) return Invalid(errors);
  Status s = CheckLocalCycles(config);
  if (!s.ok()) return s;
  return CheckDataBlocks(config, schema);
}

// Replaces each body with its compact form. Run it after whatever needs `body`, CheckConfiguration
// included, because `body` is null from then on.
void CompactBodies(Configuration& config) {
  for (auto* blocks : {&config.resources, &config.data_sources}) {
    for (ResourceConfig& r : *blocks) {
      // Makes a repeated call harmless: without it the second call would compact the null body and
      // overwrite the stored one.
      if (r.compacted) continue;
      r.compact_body = CompactJson(r.body);
      r.body = Json();
      r.compacted = true;
    }
  }
}

}  // namespace cairn_lite
