/*
 * Finds the configured values that derive from sensitive ones, and hides them when shown.
 * FindSensitive runs a Finder, which spreads the mark through locals and resource attributes until
 * nothing new turns up, then settles outputs and the provider from the finished sets.
 * SchemaForDisplay turns the attribute paths found into marked schemas, one for each resource
 * concerned. SecretTexts and the two redacting functions work apart from this, on the text of
 * values and without paths.
 */
#include "config/sensitivity.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "config/references.h"

namespace cairn_lite {

namespace {

// Whether one path contains the other. ["tags"] and ["tags", "a"] match in either order, since
// reading the whole reads the secret part and a part of a secret is secret; ["tags", "a"] and
// ["tags", "b"] do not. An empty path matches every path.
bool PrefixEither(const Json& a, const Json& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The schema marks an attribute on `path` sensitive.
bool SchemaSensitive(const BlockSchema* block, const Json& path) {
  for (size_t i = 0; block && i < path.size(); ++i) {
    // List indexes have no level in the schema, so ["rule", 0, "key"] looks up "rule" and then
    // "key" in its block. The walk ends at an attribute that has no block.
    if (!path[i].is_string()) continue;
    auto it = block->attributes.find(path[i].get<std::string>());
    if (it == block->attributes.end()) return false;
    if (it->second.sensitive) return true;
    block = it->second.block.get();
  }
  return false;
}

// Serves one Run, which moves the result out. It holds references, so the configuration and schema
// must outlive it.
class Finder {
 public:
  Finder(const Configuration& config, const ProviderSchema& schema)
      : config_(config), schema_(schema) {}

  // Answers from what is marked so far: for a local or a resource, false may turn into true in a
  // later round, never the reverse. This is why Run repeats.
  bool Tainted(const Reference& ref) const {
    if (ref.prefix == "var") {
      auto v = config_.variables.find(ref.name);
      return v != config_.variables.end() && v->second.sensitive;
    }
    if (ref.prefix == "local") return found_.locals.count(ref.name) > 0;
    if (ref.prefix == "data") {
      const ResourceConfig* source = config_.FindData(ref.address);
      if (!source) return false;
      auto type = schema_.data_sources.find(source->type);
      return type != schema_.data_sources.end() && SchemaSensitive(&type->second, ref.path);
    }
    if (!ref.prefix.empty()) return false;
    const ResourceConfig* target = config_.Find(ref.address);
    if (!target) return false;
    auto type = schema_.resources.find(target->type);
    if (type != schema_.resources.end() && SchemaSensitive(&type->second, ref.path)) return true;
    // Beyond the schema's own marks, a resource's attribute is secret when its configuration was
    // given something secret in an earlier step.
    auto derived = found_.attributes.find(ref.address);
    if (derived == found_.attributes.end()) return false;
    for (const auto& p : derived->second) {
      if (PrefixEither(p, ref.path)) return true;
    }
    return false;
  }

  bool AnyTainted(const Json& value) const {
    // Once one is found, the remaining references are still walked but no longer looked up.
    bool any = false;
    common::Status walked = ForEachReference(
        value, [&](const Json&, const Reference& ref) { any = any || Tainted(ref); });
    return walked.ok() && any;
  }

  Sensitivity Run() {
    // Each round marks what the last one made secret; it ends when a round
    // adds nothing. The references are walked again each round rather than
    // copied out once: mostly one round finds nothing and ends.
    std::vector<Json> marked;
    // Marks are only added, and there are finitely many locals and paths, so this ends. With a =
    // local.b and b = a sensitive variable, and a walked first, round one marks b, round two marks
    // a and round three finds nothing.
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& [name, value] : config_.locals) {
        if (!found_.locals.count(name) && AnyTainted(value)) {
          found_.locals.insert(name);
          changed = true;
        }
      }
      for (const ResourceConfig& r : config_.resources) {
        // A compacted body has to be parsed, and the result must outlive the walk; other bodies
        // are walked in place without a copy.
        const Json parsed = r.compacted ? r.Body() : Json();
        // Paths wait here until the walk has succeeded, so a failing one adds none of them.
        marked.clear();
        // A body with a malformed reference marks nothing.
        const common::Status walked = ForEachReference(r.compacted ? parsed : r.body,
                                                       [&](const Json& path, const Reference& ref) {
                                                         if (Tainted(ref)) marked.push_back(path);
                                                       });
        if (!walked.ok()) continue;
        for (auto& path : marked) {
          auto& paths = found_.attributes[r.address];
          // Without this check a path found again would set `changed` in each round, and the loop
          // would never end. It also covers one attribute with two secret references.
          if (std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
          paths.push_back(std::move(path));
          changed = true;
        }
      }
    }
    for (auto it = found_.attributes.begin(); it != found_.attributes.end();) {
      it = it->second.empty() ? found_.attributes.erase(it) : std::next(it);
    }
    // Outputs and the provider come after the loop: no mark depends on them, so one pass over the
    // finished sets is enough.
    for (const auto& [name, output] : config_.outputs) {
      if (output.sensitive || AnyTainted(output.value)) found_.outputs.insert(name);
    }
    found_.provider = AnyTainted(config_.provider);
    return std::move(found_);
  }

 private:
  const Configuration& config_;
  const ProviderSchema& schema_;
  Sensitivity found_;
};

// Marks the attribute where `path` ends, or the last one the schema describes: ["tags", "a"] marks
// all of "tags" when it has no block. `i` is the part to start from, and a name the schema lacks
// marks nothing.
void Mark(BlockSchema& block, const Json& path, size_t i) {
  for (; i < path.size(); ++i) {
    if (!path[i].is_string()) continue;
    auto it = block.attributes.find(path[i].get<std::string>());
    if (it == block.attributes.end()) return;
    AttributeSchema& attr = it->second;
    if (!attr.block || i + 1 >= path.size()) {
      attr.derived_secret = !attr.sensitive;
      attr.sensitive = true;
      return;
    }
    // Copied schemas share their nested blocks through pointers. Marking in place would change the
    // caller's schema too, so each level on the way down is replaced by its own copy.
    auto copy = std::make_shared<BlockSchema>(*attr.block);
    Mark(*copy, path, i + 1);
    attr.block = std::move(copy);
    return;
  }
}

}  // namespace

Sensitivity FindSensitive(const Configuration& config, const ProviderSchema& schema) {
  return Finder(config, schema).Run();
}

BlockSchema MarkedSensitive(const BlockSchema& schema, const std::vector<Json>& paths) {
  BlockSchema out = schema;
  for (const auto& p : paths) Mark(out, p, 0);
  return out;
}

ProviderSchema SchemaForDisplay(const ProviderSchema& schema, const Configuration& config,
                                const Sensitivity& sensitivity) {
  ProviderSchema out = schema;
  for (const auto& [address, paths] : sensitivity.attributes) {
    const ResourceConfig* rc = config.Find(address);
    if (!rc) continue;
    auto type = schema.resources.find(rc->type);
    if (type == schema.resources.end()) continue;
    // Kept by address and not by type, so two resources of one type do not take on each other's
    // marks.
    out.instances[address] = MarkedSensitive(type->second, paths);
  }
  return out;
}

std::vector<std::string> SecretTexts(const Configuration& config) {
  std::vector<std::string> out;
  // Goes down to the scalars: {"a": ["x", 5]} gives "x" and "5". Bools and nulls add nothing.
  std::function<void(const Json&)> add = [&](const Json& v) {
    if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
    if (v.is_number()) out.push_back(v.dump());
    if (v.is_array() || v.is_object()) {
      for (const auto& e : v) add(e);
    }
  };
  for (const auto& [name, v] : config.variables) {
    if (!v.sensitive) continue;
    // The values must have been resolved before this is called; a variable without one adds no
    // text.
    auto value = config.variable_values.find(name);
    if (value != config.variable_values.end()) add(value->second);
  }
  // The longest first, so that one secret inside another goes whole.
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

std::string Redacted(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // Very short values would blank out ordinary words.
    if (secret.size() < 4) continue;
    // 11 is the length of "(sensitive)". Searching on after the replacement keeps a secret such as
    // "sensitive" from being found inside it again without end.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 11)) {
      text.replace(at, secret.size(), "(sensitive)");
    }
  }
  return text;
}

Json RedactedValue(const Json& value, const std::vector<std::string>& secrets) {
  if (value.is_string()) return Redacted(value.get<std::string>(), secrets);
  if (value.is_number() && !secrets.empty()) {
    const std::string text = value.dump();
    // A number is hidden whole, since one replaced in part is no number: with the secret "1234",
    // 12345 becomes the text "(sensitive)".
    return Redacted(text, secrets) == text ? value : Json("(sensitive)");
  }
  if (!value.is_array() && !value.is_object()) return value;
  Json out = value;
  for (auto& [_, e] : out.items()) e = RedactedValue(e, secrets);
  return out;
}

}  // namespace cairn_lite
