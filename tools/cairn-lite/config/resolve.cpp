/*
 * Substitutes the references in resource, data source, provider and output expressions and fits
 * the results to their schema. Each entry point wraps the caller's lookup with WithConfigValues,
 * which adds variables, locals and whole instanced groups, and passes it to ResolveReferences.
 * Resources then go through a shape check, type conversion and ignored changes, in that order;
 * data sources and the provider are only converted, and outputs are taken as resolved. Locals and
 * groups worked out for one lookup are cached behind a mutex and shared by its copies.
 */
#include "config/resolve.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "config/instances.h"
#include "config/lifecycle.h"
#include "config/sensitivity.h"
#include "config/type_conversion.h"
#include "text/display_text.h"
#include "text/provider_name.h"

namespace cairn_lite {

namespace {

using common::Status;

// Dresses a resolved value up as a resource's state, so that a local is read the way a resource
// is. The value goes under "attributes", and each unknown path gets the same prefix: ["a", 0]
// becomes ["attributes", "a", 0].
KnownResource AsKnown(const ResolvedConfig& resolved) {
  KnownResource known{Json{{"attributes", resolved.config}}, Json::array(), resolved.sensitive};
  for (const auto& u : resolved.unknown) {
    Json path = Json::array({"attributes"});
    for (const auto& p : u) path.push_back(p);
    known.unknown.push_back(std::move(path));
  }
  return known;
}

// A null would fall through to "a number"; CheckShapes passes over nulls before asking.
const char* ShapeOf(const Json& v) {
  return v.is_array()     ? "a list"
         : v.is_object()  ? "an object"
         : v.is_string()  ? "a string"
         : v.is_boolean() ? "a bool"
                          : "a number";
}

// An attribute given by an expression gets a value of the shape it takes;
// said here, with the place in the expression, rather than by the plug-in.
Status CheckShapes(const Json& body, const Json& values, const Json& unknown,
                   const BlockSchema& schema, const ExpressionSite& site) {
  for (const auto& [name, written] : body.items()) {
    // Only attributes written as a string can hold an expression at this level; a literal list or
    // object is left to the later steps.
    if (!written.is_string() || !values.contains(name)) continue;
    auto attr = schema.attributes.find(name);
    if (attr == schema.attributes.end()) continue;
    const Json& v = values[name];
    // Only an attribute unknown as a whole is passed over. One with an unknown part deeper down
    // still has its outer shape checked.
    if (v.is_null() ||
        std::find(unknown.begin(), unknown.end(), Json::array({name})) != unknown.end()) {
      continue;
    }
    const std::string& type = attr->second.type;
    const bool collection = type == "list" || type == "set" || attr->second.block;
    // A block may be given as one object or as a list of them. A scalar type accepts any scalar
    // here, since conversion comes later: text for a number fits, a list for a number does not.
    const bool fits = type == "map" ? v.is_object()
                      : collection  ? v.is_array() || (attr->second.block && v.is_object())
                                    : !v.is_array() && !v.is_object();
    if (fits) continue;
    const std::string& text = written.get_ref<const std::string&>();
    // The error points just inside the first expression: in "x-${var.a}" the mark is found at 2,
    // so the offset is 4. Text without one is reported at 0.
    const size_t at = text.find("${");
    const std::string wanted = type == "map" ? "a map" : collection ? "a list" : "a " + type;
    return ExpressionError(
        Json::array({name}), &site, text, at == std::string::npos ? 0 : at + 2,
        "the attribute takes " + wanted + ", and the expression gives " + ShapeOf(v));
  }
  return Status();
}

// The site of one instance's expressions: count.index or each.* bound.
ExpressionSite SiteOf(const Configuration& config, const ResourceConfig& block) {
  // A copy, so that binding one instance's key leaves the site shared by the whole configuration
  // alone. A key that is neither number nor string binds nothing.
  ExpressionSite site = config.site;
  if (block.instance_key.is_number()) site.count_index = block.instance_key;
  if (block.instance_key.is_string()) {
    site.each_key = block.instance_key;
    site.each_value = block.each_value;
  }
  return site;
}

}  // namespace

// The lookup refers to `config`, which must outlive it, but keeps its own copy of `resources`.
// Pointers to cached values stay valid while some copy of the returned function lives.
ResourceLookup WithConfigValues(const Configuration& config, const ResourceLookup& resources) {
  // Values worked out for this lookup; std::map keeps their addresses.
  struct Values {
    std::mutex mu;
    std::map<std::string, KnownResource> known;
  };
  auto values = std::make_shared<Values>();
  auto self = std::make_shared<ResourceLookup>();
  // A shared pointer captured here would make the function own itself, and the cache would never
  // be freed.
  std::weak_ptr<ResourceLookup> weak = self;
  *self = [&config, resources, values, weak](const std::string& address) -> const KnownResource* {
    const bool is_var = address.rfind("var.", 0) == 0;
    const bool is_local = address.rfind("local.", 0) == 0;
    if (!is_var && !is_local) {
      // The address of a block with several instances answers with all of them as one value; any
      // other goes to the caller's lookup, which may be empty.
      auto group = config.instanced.find(address);
      if (group == config.instanced.end()) return resources ? resources(address) : nullptr;
      {
        std::lock_guard<std::mutex> lock(values->mu);
        auto it = values->known.find(address);
        if (it != values->known.end()) return &it->second;
      }
      // Worked out unlocked: the instances are read through `resources`.
      KnownResource whole = InstancedValue(group->second, resources);
      std::lock_guard<std::mutex> lock(values->mu);
      // Two threads may work out the same address at once. emplace keeps the first result, so
      // pointers already handed out stay good.
      return &values->known.emplace(address, std::move(whole)).first->second;
    }
    // Variables are made once for the whole run.
    if (is_var) return config.variable_lookups.Find(config, address.substr(4));
    {
      std::lock_guard<std::mutex> lock(values->mu);
      auto it = values->known.find(address);
      if (it != values->known.end()) return &it->second;
    }
    const std::string name = address.substr(6);
    KnownResource known;
    known.state = Json::object();
    // A local that is missing or does not resolve is kept with null attributes; its error is not
    // passed on from here.
    known.state["attributes"] = Json();
    auto local = config.locals.find(name);
    auto lookup = weak.lock();
    if (local != config.locals.end() && lookup) {
      // Resolved without the lock: a local that refers to another local comes back into this
      // function, which locks the same non-recursive mutex.
      auto resolved = ResolveReferences(local->second, *lookup, &config.site);
      if (resolved.ok()) known = AsKnown(*resolved);
    }
    std::lock_guard<std::mutex> lock(values->mu);
    return &values->known.emplace(address, std::move(known)).first->second;
  };
  // The returned function holds `self` alive; the locals it resolves call
  // back through `weak`.
  return [self](const std::string& address) { return (*self)(address); };
}

common::StatusOr<ResolvedConfig> ResolveResource(const Configuration& config,
                                                 const ResourceConfig& rc,
                                                 const ResourceLookup& resources,
                                                 const Json& prior) {
  const ExpressionSite site = SiteOf(config, rc);
  const Json body = rc.Body();
  // `body` stays as written, because CheckShapes compares it with the resolved values.
  auto resolved = ResolveReferences(body, WithConfigValues(config, resources), &site);
  if (!resolved.ok()) return resolved.status();
  if (rc.schema) {
    Status shapes = CheckShapes(body, resolved->config, resolved->unknown, *rc.schema, config.site);
    if (!shapes.ok()) return shapes;
    ConvertToSchema(resolved->config, *rc.schema);
    const Lifecycle& l = rc.lifecycle;
    // This comes last, so the prior values put in are neither shape-checked nor converted. A null
    // prior, as for the create half of a replacement, skips it.
    if (prior.is_object() && HasIgnoredChanges(l)) {
      const Json attributes = prior.value("attributes", Json::object());
      ApplyIgnoreChanges(l, *rc.schema, attributes, resolved->config, resolved->unknown);
    }
  }
  return resolved;
}

common::StatusOr<ResolvedConfig> ResolveDataSource(const Configuration& config,
                                                   const ResourceConfig& dc,
                                                   const ResourceLookup& resources) {
  const ExpressionSite site = SiteOf(config, dc);
  auto resolved = ResolveReferences(dc.Body(), WithConfigValues(config, resources), &site);
  if (resolved.ok() && dc.schema) ConvertToSchema(resolved->config, *dc.schema);
  return resolved;
}

common::StatusOr<Json> ResolveProvider(const Configuration& config, const BlockSchema& schema) {
  auto resolved =
      ResolveReferences(config.provider, WithConfigValues(config, nullptr), &config.site);
  if (!resolved.ok())
    return Status::Error(std::string(kProviderAddress) + ": " + resolved.status().message());
  if (!resolved->unknown.empty()) {
    return Status::Error(
        std::string(kProviderAddress) + ": the settings may not depend on resources",
        common::ErrorKind::kInvalidArgument);
  }
  ConvertToSchema(resolved->config, schema);
  return resolved->config;
}

common::StatusOr<std::map<std::string, OutputValue>> EvaluateOutputs(
    const Configuration& config, const ProviderSchema& schema, const ResourceLookup& resources) {
  // Without outputs there is nothing to mark (and no block to walk).
  const std::set<std::string> sensitive =
      config.outputs.empty() ? std::set<std::string>() : FindSensitive(config, schema).outputs;
  // One lookup serves all outputs, so a local used by several is worked out once.
  const ResourceLookup lookup = WithConfigValues(config, resources);
  std::map<std::string, OutputValue> out;
  for (const auto& [name, output] : config.outputs) {
    auto resolved = ResolveReferences(output.value, lookup, &config.site);
    // The first output that fails ends the evaluation, and no partial map is returned.
    if (!resolved.ok()) {
      return Status::Error("output." + Printable(name) + ": " + resolved.status().message(),
                           common::ErrorKind::kInvalidArgument);
    }
    OutputValue v;
    v.known = resolved->unknown.empty();
    // One unknown part makes the whole output null: a list of two with one element unknown shows
    // neither.
    v.value = v.known ? resolved->config : Json();
    // Either source is enough: the marks found by walking the configuration, or the flag that came
    // with the resolved value.
    v.sensitive = sensitive.count(name) > 0 || resolved->sensitive;
    out[name] = std::move(v);
  }
  return out;
}

}  // namespace cairn_lite
