#include "engine/export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "engine/graph_walker.h"
#include "engine/unset_value.h"
#include "text/address.h"
#include "text/display_text.h"
#include "text/provider_name.h"

namespace cairn_lite {
namespace {

using common::Status;

// The attribute whose value names an object best, in order of preference.
const char* const kNameAttributes[] = {"name",  "key",      "template",   "domain",
                                       "email", "username", "identifier", "friendly_name"};

// A referred type, one of its attributes and a value it holds.
using ReferredValue = std::tuple<std::string, std::string, std::string>;

// Every (type, attribute) some attribute of the schema declares it copies.
void CollectReferred(const BlockSchema& block, std::set<std::pair<std::string, std::string>>& out) {
  for (const auto& [name, attr] : block.attributes) {
    if (attr.references) out.insert({attr.references->type, attr.references->attribute});
    if (attr.block) CollectReferred(*attr.block, out);
  }
}

const AttributeReference* ReferenceOf(const BlockSchema& block, const std::string& attribute) {
  auto it = block.attributes.find(attribute);
  if (it == block.attributes.end() || !it->second.references) return nullptr;
  return &*it->second.references;
}

std::string SafeName(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(std::tolower(c));
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
    if (out.size() >= 48) break;
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (!out.empty() && std::isdigit(static_cast<unsigned char>(out[0]))) out = "n_" + out;
  return out;
}

struct Exported {
  std::string type;
  std::string id;
  Json state;  // {"id","attributes"}
  std::string name;
};

// The text an object holds under an attribute others refer to; "id" is its id.
Json ReferredText(const Exported& e, const std::string& attribute) {
  return attribute == "id" ? Json(e.state.value("id", ""))
                           : e.state["attributes"].value(attribute, Json());
}

// The name an object's own attributes give it; empty when they give none.
std::string NameFromAttributes(const Json& attrs) {
  for (const char* key : kNameAttributes) {
    if (attrs.contains(key) && attrs[key].is_string()) {
      std::string name = SafeName(attrs[key].get<std::string>());
      if (!name.empty()) return name;
    }
  }
  return "";
}

std::string BaseName(const Exported& e) {
  if (std::string name = NameFromAttributes(e.state["attributes"]); !name.empty()) return name;
  std::string name = SafeName(e.id);
  return name.empty() ? e.type.substr(std::string(kTypePrefix).size()) : name;
}

// Unique names per type, stable between runs: objects sorted by name, then id.
void AssignNames(std::vector<Exported>& objects) {
  std::sort(objects.begin(), objects.end(), [](const Exported& a, const Exported& b) {
    return std::tie(a.type, a.name, a.id) < std::tie(b.type, b.name, b.id);
  });
  std::map<std::string, std::set<std::string>> taken;
  for (auto& e : objects) {
    std::string name = e.name;
    for (int n = 2; taken[e.type].count(name); ++n) name = e.name + "_" + std::to_string(n);
    taken[e.type].insert(name);
    e.name = name;
  }
}

// Values only the tenant makes (computed and nothing else): generated ids,
// timestamps, derived texts. A configuration cannot carry them.
bool TenantMade(const AttributeSchema& attr) {
  return attr.computed && !attr.optional && !attr.required;
}

// Whether a setting the tenant holds goes into the configuration: every
// value that differs from what leaving it out gives. Left out, a setting
// with a default plans as that default, so a false or 0 beside a default
// of true or 3600 is written; an optional+computed bool or number is
// written even when false or 0, since another tenant may fill a different
// default; an optional one that plans as unset is the same as absent.
bool Carried(const Json& value, const AttributeSchema& attr) {
  if (value.is_null()) return false;
  if (attr.required) return true;
  if (attr.default_value) return value != *attr.default_value;
  if (attr.computed && (value.is_boolean() || value.is_number())) return true;
  return !PlansAsUnset(value);
}

// What a required setting the tenant holds none of is written as: the
// kind's zero value, which plans as what the state holds, so the
// configuration validates and its first plan stays empty.
Json ZeroOf(const AttributeSchema& attr) {
  if (attr.type == "bool") return false;
  if (attr.type == "int" || attr.type == "float") return 0;
  if (attr.type == "list" || attr.type == "set") return Json::array();
  if (attr.type == "map") return Json::object();
  return "";
}

// Whether a setting applies to the object, by the top-level attribute its
// schema names (a connection's secret and its strategy); when the object
// holds no value there, it may apply.
bool Applies(const AttributeSchema& attr, const Json& top) {
  if (!attr.applies_when) return true;
  const Json held = top.is_object() ? top.value(attr.applies_when->first, Json()) : Json();
  if (!held.is_string()) return true;
  const auto& values = attr.applies_when->second;
  return std::find(values.begin(), values.end(), held.get<std::string>()) != values.end();
}

// A set is listed in the hash order of its values, and those differ
// between tenants (ids become references), so it is written sorted: a copy
// of the tenant exports the same configuration.
Json Ordered(Json value, const AttributeSchema& attr) {
  if (!value.is_array()) return value;
  if (attr.block) {
    for (auto& element : value) {
      if (!element.is_object()) continue;
      for (auto item : element.items()) {
        auto inner = attr.block->attributes.find(item.key());
        if (inner != attr.block->attributes.end()) {
          item.value() = Ordered(std::move(item.value()), inner->second);
        }
      }
    }
  }
  if (attr.type == "set") {
    std::sort(value.begin(), value.end(),
              [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
  }
  return value;
}

// The name of a data block the export writes for data source `type`.
std::string DataName(const std::string& type) {
  const auto underscore = type.find('_');
  return underscore == std::string::npos ? type : type.substr(underscore + 1);
}

// What a user writes for one value: inside blocks, the settings Carried
// keeps and every required one; secrets are left out and their places
// added to `secrets` (`where` names the block) when they apply to the
// object (`top`, its attributes). An element of an optional block that
// holds nothing else holds no secret either (no provider of that kind is
// set up), so only a required block lists the secrets of an empty element.
Json Written(const Json& value, const AttributeSchema& attr, const std::string& where,
             const Json& top, std::vector<std::string>& secrets) {
  if (!attr.block || !value.is_array()) return value;
  Json elements = Json::array();
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& element = value[i];
    const std::string at = where + "." + std::to_string(i);
    Json out = Json::object();
    std::vector<std::string> own_secrets;
    if (element.is_object()) {
      for (const auto& [k, v] : element.items()) {
        auto it = attr.block->attributes.find(k);
        if (it == attr.block->attributes.end()) continue;
        const AttributeSchema& inner = it->second;
        if (TenantMade(inner)) continue;
        if (inner.sensitive) {
          if (Applies(inner, top)) own_secrets.push_back(at + "." + k);
          continue;
        }
        if (!Carried(v, inner)) continue;
        out[k] = Written(v, inner, at + "." + k, top, secrets);
      }
    }
    if (attr.required || !out.empty()) {
      secrets.insert(secrets.end(), own_secrets.begin(), own_secrets.end());
    }
    for (const auto& [k, inner] : attr.block->attributes) {
      if (inner.required && !TenantMade(inner) && !out.contains(k)) out[k] = ZeroOf(inner);
    }
    elements.push_back(std::move(out));
  }
  return elements;
}

class Exporter {
 public:
  Exporter(const ProviderSchema& schema, ExportOptions options, DataSourceReader read_data)
      : schema_(schema), options_(std::move(options)), read_data_(std::move(read_data)) {
    for (const auto& [type, block] : schema_.resources) CollectReferred(block, referred_);
  }

  Status Run(Plugin& plugin, ExportResult& result) {
    std::vector<std::string> types = options_.types;
    if (types.empty()) {
      const Json listable = schema_.raw.value("listable", Json::array());
      for (const auto& t : listable) {
        if (t.is_string()) types.push_back(t.get<std::string>());
      }
    }
    for (const auto& type : types) {
      if (!schema_.resources.count(type)) {
        return Status::Error("export: unknown resource type \"" + type + "\"");
      }
    }
    for (const auto& type : types) {
      Status s = ListAndRead(plugin, type, result);
      if (!s.ok()) return s;
    }
    Write(result);
    return Status();
  }

  void Add(TenantObject object) {
    Exported e{std::move(object.type), std::move(object.id), std::move(object.state), ""};
    if (!e.state.contains("attributes") || !e.state["attributes"].is_object()) {
      e.state["attributes"] = Json::object();
    }
    e.name = BaseName(e);
    objects_.push_back(std::move(e));
  }

  void Write(ExportResult& result) {
    AssignNames(objects_);
    FindTenantObjects();
    NameGrantsAfterWhatTheyJoin();
    BuildReferences();
    for (const auto& e : objects_) Emit(e, result);
  }

 private:
  Status ListAndRead(Plugin& plugin, const std::string& type, ExportResult& result) {
    auto listed = plugin.ListResourceIds(type, true);
    if (!listed.ok()) {
      return Status::Error("export: listing " + type + ": " + listed.status().message());
    }
    std::mutex mu;
    std::string errors;
    // Under `mu`: one object as read.
    const auto keep = [&](const std::string& id, const Json& read) {
      if (!read.is_object()) return;  // gone meanwhile
      Exported e{type, id, read, ""};
      if (!e.state.contains("attributes") || !e.state["attributes"].is_object()) {
        e.state["attributes"] = Json::object();
      }
      if (IsSystemObject(e)) {
        result.skipped.push_back(type + " " + Printable(id) +
                                 ": the application the provider itself signs in with");
        return;
      }
      Add(TenantObject{std::move(e.type), std::move(e.id), std::move(e.state)});
    };
    if (listed->states) {
      // The listing gave every object whole: nothing more to read.
      for (std::size_t i = 0; i < listed->ids.size(); ++i)
        keep(listed->ids[i], (*listed->states)[i]);
      return Status();
    }
    DependencyMap nodes;
    for (const auto& id : listed->ids) nodes[id];
    WalkGraph(
        nodes, options_.parallelism,
        [&](const std::string& id) {
          auto imported = plugin.ImportResource(type, id);
          common::StatusOr<Json> read =
              imported.ok() ? plugin.ReadResource(type, *imported) : imported;
          std::lock_guard<std::mutex> lock(mu);
          if (!read.ok()) {
            errors += (errors.empty() ? "" : "\n") + type + " " + Printable(id) + ": " +
                      read.status().message();
            return false;
          }
          keep(id, *read);
          return true;
        },
        [](const std::string&, const std::string&) {});
    if (!errors.empty()) return Status::Error("export: " + errors);
    return Status();
  }

  // The objects others may refer to by the value of a referred attribute.
  std::map<ReferredValue, const Exported*> Referable() const {
    std::map<ReferredValue, const Exported*> out;
    for (const auto& e : objects_) {
      for (auto it = referred_.lower_bound({e.type, ""});
           it != referred_.end() && it->first == e.type; ++it) {
        const Json value = ReferredText(e, it->second);
        if (value.is_string() && !value.get<std::string>().empty()) {
          out[{e.type, it->second, value.get<std::string>()}] = &e;
        }
      }
    }
    return out;
  }

  // The tenant's own objects that no lister returns (its Management API)
  // are named by data sources that take no arguments; a text that holds
  // one becomes a reference to that data source, which the export writes.
  void FindTenantObjects() {
    if (!read_data_) return;
    for (const auto& [type, block] : schema_.data_sources) {
      bool takes_arguments = false;
      bool names_tenant_object = false;
      for (const auto& [name, attr] : block.attributes) {
        takes_arguments = takes_arguments || attr.required || attr.optional;
        names_tenant_object = names_tenant_object || attr.tenant_object.has_value();
      }
      if (takes_arguments || !names_tenant_object) continue;
      auto read = read_data_(type, Json::object());
      if (!read.ok() || !read->is_object()) continue;  // its texts stay texts
      const Json attrs = read->value("attributes", Json::object());
      const std::string address = AddressText(ResourceMode::kData, type, DataName(type));
      for (const auto& [name, attr] : block.attributes) {
        if (!attr.tenant_object || !attrs.is_object()) continue;
        const Json value = attrs.value(name, Json());
        if (!value.is_string() || value.get<std::string>().empty()) continue;
        tenant_objects_[{attr.tenant_object->type, attr.tenant_object->attribute,
                         value.get<std::string>()}] = {address, "${" + address + "." + name + "}"};
      }
    }
  }

  // Names of the objects texts name that are not exported themselves (an
  // application left out by --types, the tenant's Management API), from
  // the data source of the referred type found by that text; a text no data
  // source finds is left out.
  std::map<ReferredValue, std::string> LookedUpNames(const std::set<ReferredValue>& wanted) const {
    std::map<ReferredValue, std::string> names;
    if (!read_data_) return names;
    std::vector<ReferredValue> keys;
    for (const auto& key : wanted) {
      const auto& [type, attribute, value] = key;
      auto source = schema_.data_sources.find(type);
      if (value.empty() || source == schema_.data_sources.end()) continue;
      auto argument = source->second.attributes.find(attribute);
      if (argument == source->second.attributes.end() ||
          !(argument->second.required || argument->second.optional)) {
        continue;
      }
      keys.push_back(key);
    }
    DependencyMap nodes;
    for (std::size_t i = 0; i < keys.size(); ++i) nodes[std::to_string(i)];
    std::mutex mu;
    WalkGraph(
        nodes, options_.parallelism,
        [&](const std::string& index) {
          const auto& [type, attribute, value] = keys[std::stoul(index)];
          auto read = read_data_(type, Json{{attribute, value}});
          if (!read.ok() || !read->is_object()) return true;
          std::string name = NameFromAttributes(read->value("attributes", Json::object()));
          std::lock_guard<std::mutex> lock(mu);
          if (!name.empty()) names[keys[std::stoul(index)]] = std::move(name);
          return true;
        },
        [](const std::string&, const std::string&) {});
    return names;
  }

  // A grant has no name of its own: "<application>_<api>" reads best, named
  // after what its client_id and audience name, exported or not, so that
  // the name is the same in every tenant and with any --types.
  void NameGrantsAfterWhatTheyJoin() {
    auto grant = schema_.resources.find(std::string(kTypePrefix) + "client_grant");
    if (grant == schema_.resources.end()) return;
    const AttributeReference* client_ref = ReferenceOf(grant->second, "client_id");
    const AttributeReference* api_ref = ReferenceOf(grant->second, "audience");
    if (client_ref == nullptr || api_ref == nullptr) return;
    std::map<ReferredValue, std::string> names;
    for (const auto& [key, e] : Referable()) names[key] = e->name;
    const auto joined = [&](const Exported& e, const AttributeReference& ref,
                            const char* attribute) -> ReferredValue {
      return {ref.type, ref.attribute, e.state["attributes"].value(attribute, std::string())};
    };
    std::set<ReferredValue> wanted;
    for (const auto& e : objects_) {
      if (e.type != grant->first) continue;
      for (const auto& key :
           {joined(e, *client_ref, "client_id"), joined(e, *api_ref, "audience")}) {
        if (!names.count(key)) wanted.insert(key);
      }
    }
    names.merge(LookedUpNames(wanted));
    bool renamed = false;
    for (auto& e : objects_) {
      if (e.type != grant->first) continue;
      std::string parts[2];
      int i = 0;
      for (const auto& key :
           {joined(e, *client_ref, "client_id"), joined(e, *api_ref, "audience")}) {
        auto it = names.find(key);
        parts[i++] = it != names.end() ? it->second : SafeName(std::get<2>(key));
      }
      if (parts[0].empty() || parts[1].empty()) continue;
      e.name = parts[0] + "_" + parts[1];
      renamed = true;
    }
    if (renamed) AssignNames(objects_);
  }

  bool IsSystemObject(const Exported& e) const {
    if (e.type != std::string(kTypePrefix) + "client" || options_.provider_client_id.empty()) {
      return false;
    }
    const Json& id = e.state["attributes"].value("client_id", Json());
    return (id.is_string() && id.get<std::string>() == options_.provider_client_id) ||
           e.id == options_.provider_client_id;
  }

  void BuildReferences() {
    for (const auto& [key, e] : Referable()) {
      const std::string address = AddressText(ResourceMode::kManaged, e->type, e->name);
      references_[key] = {address, "${" + address + "." + std::get<1>(key) + "}"};
    }
  }

  // A text copied from an attribute another exported object holds becomes
  // a reference to it, as the schema declares.
  Json ReferenceTo(const AttributeReference& ref, const Json& value, const std::string& self,
                   std::set<std::string>& depends_on) const {
    if (!value.is_string()) return value;
    const ReferredValue key{ref.type, ref.attribute, value.get<std::string>()};
    auto it = references_.find(key);
    const Target* target = it != references_.end() ? &it->second : nullptr;
    if (target == nullptr) {
      auto own = tenant_objects_.find(key);
      if (own != tenant_objects_.end()) target = &own->second;
    }
    if (target == nullptr || target->address == self) return value;
    depends_on.insert(target->address);
    return target->text;
  }

  // The value with every text its schema declares a reference turned into one:
  // element-wise in lists and sets, attribute-wise in block elements.
  Json Referenced(const Json& value, const AttributeSchema& attr, const std::string& self,
                  std::set<std::string>& depends_on) const {
    if (!value.is_array() || (!attr.references && !attr.block)) {
      return attr.references ? ReferenceTo(*attr.references, value, self, depends_on) : value;
    }
    Json out = value;
    for (auto& element : out) {
      if (attr.references) {
        element = ReferenceTo(*attr.references, element, self, depends_on);
        continue;
      }
      if (!element.is_object()) continue;
      for (auto item : element.items()) {
        auto inner = attr.block->attributes.find(item.key());
        if (inner == attr.block->attributes.end()) continue;
        item.value() = Referenced(item.value(), inner->second, self, depends_on);
      }
    }
    return out;
  }

  void Emit(const Exported& e, ExportResult& result) {
    const BlockSchema& block = schema_.resources.at(e.type);
    const std::string address = AddressText(ResourceMode::kManaged, e.type, e.name);
    const Json& attrs = e.state["attributes"];
    Json body = Json::object();
    std::set<std::string> depends_on;
    const Json own_id = e.state.value("id", Json(e.id));
    for (const auto& [name, attr] : block.attributes) {
      const Json value = attrs.value(name, Json());
      if (TenantMade(attr)) continue;
      if (attr.sensitive) {
        // A secret the tenant generates (optional+computed) stays its own.
        if (attr.computed && !attr.required) continue;
        // Never copied into the configuration: a required one is written
        // empty, so the first plan is empty, and the user is told to fill
        // it in.
        if (attr.required) body[name] = "";
        if (Applies(attr, attrs)) result.fill_in.push_back(address + "." + name);
        continue;
      }
      if (!Carried(value, attr)) {
        if (attr.required) body[name] = ZeroOf(attr);
        continue;
      }
      // The object's own id under another name (a role's role_id, a
      // user's user_id) belongs to this tenant only.
      if (!attr.required && value == own_id) continue;
      Json written = Written(value, attr, address + "." + name, attrs, result.fill_in);
      written = Referenced(written, attr, address, depends_on);
      body[name] = Ordered(std::move(written), attr);
    }
    result.config["resource"][e.type][e.name] = std::move(body);
    for (const auto& needed : depends_on) {
      // "data.TYPE.NAME": a data source the configuration refers to.
      const auto data = Address::Parse(needed);
      if (!data || !data->IsData()) continue;
      result.config["data"][data->type][data->name] = Json::object();
    }
    StateResource r;
    r.address = address;
    r.type = e.type;
    r.name = e.name;
    r.id = e.state.value("id", e.id);
    r.attributes = attrs;
    r.depends_on.assign(depends_on.begin(), depends_on.end());
    result.state.resources[address] = std::move(r);
    result.exported.push_back(address);
  }

  struct Target {
    std::string address;
    std::string text;
  };

  const ProviderSchema& schema_;
  ExportOptions options_;
  std::set<std::pair<std::string, std::string>> referred_;
  std::vector<Exported> objects_;
  std::map<ReferredValue, Target> references_;
  DataSourceReader read_data_;
  std::map<ReferredValue, Target> tenant_objects_;
};

}  // namespace

common::Status ExportTenant(Plugin& plugin, const ProviderSchema& schema,
                            const ExportOptions& options, ExportResult& result) {
  result.config = Json{{"resource", Json::object()}};
  Exporter exporter(schema, options, [&plugin](const std::string& type, const Json& config) {
    return plugin.ReadDataSource(type, config);
  });
  return exporter.Run(plugin, result);
}

void ExportObjects(const ProviderSchema& schema, std::vector<TenantObject> objects,
                   ExportResult& result, DataSourceReader read_data, int parallelism) {
  ExportOptions options;
  options.parallelism = parallelism;
  Exporter exporter(schema, std::move(options), std::move(read_data));
  for (auto& object : objects) exporter.Add(std::move(object));
  exporter.Write(result);
}

}  // namespace cairn_lite
