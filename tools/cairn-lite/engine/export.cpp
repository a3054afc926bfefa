#include "engine/export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "engine/graph_walker.h"
#include "engine/unset_value.h"

namespace cairn_lite {
namespace {

using common::Status;

// The attribute whose value names an object best, in order of preference.
const char* const kNameAttributes[] = {"name",  "key",      "template",   "domain",
                                       "email", "username", "identifier", "friendly_name"};

// Values other objects refer to, and the attribute a reference reads.
const std::map<std::string, std::string>& ReferencedAttributes() {
  static const std::map<std::string, std::string> attributes = {
      {"ossel_client", "client_id"},
      {"ossel_resource_server", "identifier"},
      {"ossel_role", "id"},
  };
  return attributes;
}

// Attributes whose texts are copied ids of other objects.
bool HoldsReferences(const std::string& type, const std::string& attribute) {
  static const std::set<std::pair<std::string, std::string>> holders = {
      {"ossel_client_grant", "client_id"},     {"ossel_client_grant", "audience"},
      {"ossel_connection", "enabled_clients"}, {"ossel_user", "roles"},
      {"ossel_role", "permissions"},
  };
  return holders.count({type, attribute}) > 0;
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

std::string BaseName(const Exported& e) {
  const Json& attrs = e.state["attributes"];
  for (const char* key : kNameAttributes) {
    if (attrs.contains(key) && attrs[key].is_string()) {
      std::string name = SafeName(attrs[key].get<std::string>());
      if (!name.empty()) return name;
    }
  }
  std::string name = SafeName(e.id);
  return name.empty() ? e.type.substr(std::string("ossel_").size()) : name;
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

// What a user writes for one value: zero values and unset texts inside
// blocks are left out, as they plan the same as absent, and so are secrets,
// whose places are added to `secrets` (`where` names the block).
Json Written(const Json& value, const AttributeSchema& attr, const std::string& where,
             std::vector<std::string>& secrets) {
  if (!attr.block || !value.is_array()) return value;
  Json elements = Json::array();
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& element = value[i];
    const std::string at = where + "." + std::to_string(i);
    Json out = Json::object();
    if (element.is_object()) {
      for (const auto& [k, v] : element.items()) {
        auto it = attr.block->attributes.find(k);
        if (it == attr.block->attributes.end()) continue;
        const AttributeSchema& inner = it->second;
        if (inner.computed && !inner.optional && !inner.required) continue;
        if (inner.sensitive) {
          secrets.push_back(at + "." + k);
          continue;
        }
        if (PlansAsUnset(v)) continue;
        out[k] = Written(v, inner, at + "." + k, secrets);
      }
    }
    elements.push_back(std::move(out));
  }
  return elements;
}

class Exporter {
 public:
  Exporter(PluginClient& plugin, const ProviderSchema& schema, ExportOptions options)
      : plugin_(plugin), schema_(schema), options_(std::move(options)) {}

  Status Run(ExportResult& result) {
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
      Status s = ListAndRead(type, result);
      if (!s.ok()) return s;
    }
    AssignNames(objects_);
    NameGrantsAfterWhatTheyJoin();
    BuildReferences();
    for (const auto& e : objects_) Emit(e, result);
    return Status();
  }

 private:
  Status ListAndRead(const std::string& type, ExportResult& result) {
    auto ids = plugin_.ListResourceIds(type);
    if (!ids.ok()) return Status::Error("export: listing " + type + ": " + ids.status().message());
    DependencyMap nodes;
    for (const auto& id : *ids) nodes[id];
    std::mutex mu;
    std::string errors;
    WalkGraph(
        nodes, options_.parallelism,
        [&](const std::string& id) {
          auto imported = plugin_.ImportResource(type, id);
          common::StatusOr<Json> read =
              imported.ok() ? plugin_.ReadResource(type, *imported) : imported;
          std::lock_guard<std::mutex> lock(mu);
          if (!read.ok()) {
            errors +=
                (errors.empty() ? "" : "\n") + type + " " + id + ": " + read.status().message();
            return false;
          }
          if (!read->is_object()) return true;  // gone meanwhile
          Exported e{type, id, *read, ""};
          if (!e.state.contains("attributes") || !e.state["attributes"].is_object()) {
            e.state["attributes"] = Json::object();
          }
          if (IsSystemObject(e)) {
            result.skipped.push_back(type + " " + id +
                                     ": the application the provider itself signs in with");
            return true;
          }
          e.name = BaseName(e);
          objects_.push_back(std::move(e));
          return true;
        },
        [](const std::string&, const std::string&) {});
    if (!errors.empty()) return Status::Error("export: " + errors);
    return Status();
  }

  // A grant has no name of its own: "<application>_<api>" reads best.
  void NameGrantsAfterWhatTheyJoin() {
    std::map<std::string, std::string> by_value;
    for (const auto& e : objects_) {
      auto it = ReferencedAttributes().find(e.type);
      if (it == ReferencedAttributes().end() || it->second == "id") continue;
      const Json v = e.state["attributes"].value(it->second, Json());
      if (v.is_string()) by_value[e.type + " " + v.get<std::string>()] = e.name;
    }
    bool renamed = false;
    for (auto& e : objects_) {
      if (e.type != "ossel_client_grant") continue;
      const Json& a = e.state["attributes"];
      auto client = by_value.find("ossel_client " + a.value("client_id", std::string()));
      auto api = by_value.find("ossel_resource_server " + a.value("audience", std::string()));
      if (client == by_value.end() || api == by_value.end()) continue;
      e.name = client->second + "_" + api->second;
      renamed = true;
    }
    if (renamed) AssignNames(objects_);
  }

  bool IsSystemObject(const Exported& e) const {
    if (e.type != "ossel_client" || options_.provider_client_id.empty()) return false;
    const Json& id = e.state["attributes"].value("client_id", Json());
    return (id.is_string() && id.get<std::string>() == options_.provider_client_id) ||
           e.id == options_.provider_client_id;
  }

  void BuildReferences() {
    for (const auto& e : objects_) {
      auto it = ReferencedAttributes().find(e.type);
      if (it == ReferencedAttributes().end()) continue;
      const std::string& attr = it->second;
      const Json value =
          attr == "id" ? Json(e.state.value("id", "")) : e.state["attributes"].value(attr, Json());
      if (!value.is_string() || value.get<std::string>().empty()) continue;
      references_[value.get<std::string>()] = {e.type + "." + e.name,
                                               "${" + e.type + "." + e.name + "." + attr + "}"};
    }
  }

  // Texts equal to another exported object's id become references to it.
  Json Referenced(const Json& value, const std::string& self, std::set<std::string>& depends_on) {
    if (value.is_string()) {
      auto it = references_.find(value.get<std::string>());
      if (it == references_.end() || it->second.address == self) return value;
      depends_on.insert(it->second.address);
      return it->second.text;
    }
    if (value.is_array() || value.is_object()) {
      Json out = value;
      for (auto& element : out) element = Referenced(element, self, depends_on);
      return out;
    }
    return value;
  }

  void Emit(const Exported& e, ExportResult& result) {
    const BlockSchema& block = schema_.resources.at(e.type);
    const std::string address = e.type + "." + e.name;
    const Json& attrs = e.state["attributes"];
    Json body = Json::object();
    std::set<std::string> depends_on;
    for (const auto& [name, attr] : block.attributes) {
      const Json value = attrs.value(name, Json());
      // What the tenant fills by itself stays out; the plan keeps it.
      if (attr.computed && !attr.required) continue;
      if (attr.sensitive) {
        // Never copied into the configuration: a required one is written
        // empty, and either way the user is told to fill it in.
        if (attr.required) body[name] = "";
        if (attr.required || !PlansAsUnset(value)) result.fill_in.push_back(address + "." + name);
        continue;
      }
      if (!attr.required && PlansAsUnset(value)) continue;
      Json written = Written(value, attr, address + "." + name, result.fill_in);
      if (HoldsReferences(e.type, name)) written = Referenced(written, address, depends_on);
      body[name] = std::move(written);
    }
    result.config["resource"][e.type][e.name] = std::move(body);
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

  PluginClient& plugin_;
  const ProviderSchema& schema_;
  ExportOptions options_;
  std::vector<Exported> objects_;
  std::map<std::string, Target> references_;
};

}  // namespace

common::Status ExportTenant(PluginClient& plugin, const ProviderSchema& schema,
                            const ExportOptions& options, ExportResult& result) {
  result.config = Json{{"resource", Json::object()}};
  Exporter exporter(plugin, schema, options);
  return exporter.Run(result);
}

}  // namespace cairn_lite
