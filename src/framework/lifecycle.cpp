/*
 * Plans, applies, reads and imports resources whose state is JSON of the form {"id",
 * "attributes"}. PlanChange validates the configuration, lets a Planner work out each attribute
 * from its prior and configured value, and derives the action from the differences. ApplyChange
 * takes the planned state and the unknown paths back, wraps them in a ResourceData and runs the
 * resource's callback; reads and imports go the same way without a plan. Inside the planner, paths
 * start at the attribute name; they gain a leading "attributes" when a plan leaves and lose it
 * again on apply.
 */
#include "framework/lifecycle.h"

#include <algorithm>

#include "framework/values.h"
#include "protocol/messages.h"

namespace framework {

// The path and the unknown-outcome flag are written only when set, so a reader must take a missing
// key as "no path" or "false".
nlohmann::json ToJson(const Diagnostic& d) {
  nlohmann::json out = {{protocol::key::kSeverity, d.severity},
                        {protocol::key::kSummary, d.summary}};
  if (d.path) out[protocol::key::kPath] = *d.path;
  if (d.outcome_unknown) out[protocol::key::kOutcomeUnknown] = true;
  return out;
}

bool HasError(const std::vector<Diagnostic>& diagnostics) {
  return std::any_of(diagnostics.begin(), diagnostics.end(),
                     [](const Diagnostic& d) { return d.severity == "error"; });
}

// The result has every attribute of the schema, null where there is neither a value nor a default,
// and drops keys the schema does not have. Defaults are filled in at this level only, not inside
// blocks.
nlohmann::json WithDefaults(const Schema& schema, const nlohmann::json& config) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, attr] : schema) {
    nlohmann::json value = config.is_object() ? config.value(name, nlohmann::json()) : nullptr;
    if (value.is_null()) {
      if (auto d = attr.DefaultValue()) value = *d;
    } else {
      value = values::BlockAsList(attr, value);
    }
    out[name] = value;
  }
  return out;
}

namespace {

Path Extend(const Path& path, nlohmann::json step) {
  Path out = path;
  out.push_back(std::move(step));
  return out;
}

// A block as written holds no setting: every one is left out, empty text,
// an empty collection or a block that itself writes nothing. false and 0
// are written settings.
bool WritesNothing(const Attribute& a, const nlohmann::json& config) {
  if (config.is_null()) return true;
  if (a.is_block()) {
    const nlohmann::json list = values::BlockAsList(a, config);
    // A shape that cannot be judged counts as written, and so does a field the schema lacks. Thus
    // [{"a": "", "b": []}] writes nothing, but [{"a": false}] does.
    if (!list.is_array()) return false;
    for (const auto& element : list) {
      if (!element.is_object()) return false;
      for (const auto& [name, value] : element.items()) {
        auto field = a.block()->find(name);
        if (field == a.block()->end() || !WritesNothing(field->second, value)) return false;
      }
    }
    return true;
  }
  if (config.is_string()) return config.get_ref<const std::string&>().empty();
  return config.is_structured() && config.empty();
}

// A path is a prefix of itself, and the empty path is a prefix of every path. The size test must
// come first, or std::equal could read past the end of `path`.
bool IsPrefix(const Path& prefix, const Path& path) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Plans one resource's attributes against the prior ones.
class Planner {
 public:
  // The unknown paths are kept as a pointer, not a reference, so that a planner stays assignable:
  // PlanChange overwrites its first planner when it plans a replacement. The vector must outlive
  // the planner.
  Planner(const std::vector<Path>& config_unknown, bool creating)
      : config_unknown_(&config_unknown), creating_(creating) {}

  // `creating` is passed down instead of read from the member because it can differ by level: a
  // block element added to an existing object is itself new.
  nlohmann::json Object(const Schema& schema, const nlohmann::json& prior,
                        const nlohmann::json& config, const std::string& prefix, const Path& path,
                        bool creating, bool in_set) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, attr] : schema) {
      nlohmann::json p = prior.is_object() ? prior.value(name, nlohmann::json()) : nullptr;
      nlohmann::json c = config.is_object() ? config.value(name, nlohmann::json()) : nullptr;
      out[name] = Attr(attr, p, c, prefix + name, Extend(path, name), creating, in_set);
    }
    return out;
  }

  const std::vector<Path>& unknown() const { return unknown_; }
  void AddUnknown(Path path) { unknown_.push_back(std::move(path)); }
  bool creating() const { return creating_; }

  // Looks in both directions. With ["b", 0, "id"] unknown, the answer is true for ["b"], which
  // contains it, and for anything below ["b", 0, "id"].
  bool UnknownUnder(const Path& path) const {
    return std::any_of(unknown_.begin(), unknown_.end(),
                       [&](const Path& u) { return IsPrefix(path, u) || IsPrefix(u, path); });
  }

 private:
  bool ConfigUnknown(const Path& path) const {
    return std::any_of(config_unknown_->begin(), config_unknown_->end(),
                       [&](const Path& u) { return IsPrefix(u, path); });
  }
  bool ConfigUnknownBelow(const Path& path) const {
    return std::any_of(config_unknown_->begin(), config_unknown_->end(),
                       [&](const Path& u) { return IsPrefix(path, u); });
  }

  // Inside set elements values stay null instead of unknown: an element is
  // identified by its whole value, which must be known.
  nlohmann::json Unknown(const Path& path, bool in_set) {
    // The null is only a placeholder; the recorded path is what tells an unknown value from one
    // that is really null.
    if (!in_set) unknown_.push_back(path);
    return nullptr;
  }

  // On a new object the service has yet to choose the value; on an existing one the prior value is
  // kept, so that it does not show as a change.
  nlohmann::json Computed(const nlohmann::json& prior, const Path& path, bool creating,
                          bool in_set) {
    return creating ? Unknown(path, in_set) : prior;
  }

  // Settles one attribute in a fixed order: unknown configuration, removed, computed-only, written
  // value, default, computed value, and last the zero value. Moving a step changes plans; a
  // computed attribute with a default, for example, takes the default because that is asked first.
  nlohmann::json Attr(const Attribute& a, const nlohmann::json& prior, const nlohmann::json& config,
                      const std::string& name, const Path& path, bool creating, bool in_set) {
    if (ConfigUnknown(path)) return Unknown(path, in_set);
    if (a.removed()) return nullptr;
    if (a.computed_only()) return Computed(prior, path, creating, in_set);
    nlohmann::json given = values::NotManaged(a, config) ? nlohmann::json() : config;
    // Empty text inside a block is not written: the service keeps its value.
    if (path.size() > 1 && a.type() == Type::kString && config.is_string() &&
        config.get_ref<const std::string&>().empty()) {
      // Paths with more than one step lie inside a block, such as ["b", 0, "name"]. Without a
      // prior value the empty text is treated as left out and goes on to the default or computed
      // case.
      if (!prior.is_null()) return prior;
      given = nullptr;
    }
    if (given.is_null()) {
      if (auto d = a.DefaultValue()) given = *d;
    }
    if (!given.is_null()) return Given(a, prior, given, name, path, creating, in_set);
    if (a.computed()) return Computed(prior, path, creating, in_set);
    // A setting dropped from the configuration is planned as the type's zero value, so that its
    // removal shows as a change. If the prior value already counts as unset, null is planned
    // instead.
    nlohmann::json zero = values::CountsAsUnset(prior) ? nlohmann::json() : a.ZeroValue();
    // Leaving a value out is a difference too, so suppression is asked here as well.
    if (a.diff_suppress()) Suppress(a, prior, zero, name);
    return zero;
  }

  // Turns a written or default value into the form the state holds: elements are planned or
  // normalized first, sets sorted next, and suppression comes last because it compares finished
  // values.
  nlohmann::json Given(const Attribute& a, const nlohmann::json& prior, const nlohmann::json& given,
                       const std::string& name, const Path& path, bool creating, bool in_set) {
    const bool is_set = a.type() == Type::kSet;
    // Set elements are told apart by their whole value, so one unknown part makes the entire set
    // unknown.
    if (is_set && ConfigUnknownBelow(path)) return Unknown(path, in_set);
    nlohmann::json value;
    if (a.is_block()) {
      nlohmann::json list = values::BlockAsList(a, given);
      if (a.only_first_used() && list.is_array() && list.size() > 1) {
        list.erase(list.begin() + 1, list.end());
      }
      // Remembers how many unknown paths there were before the block, so that those its elements
      // add can be taken back below.
      const std::size_t unknown_mark = unknown_.size();
      value = nlohmann::json::array();
      for (std::size_t i = 0; list.is_array() && i < list.size(); ++i) {
        // List elements are matched with prior ones by index. Set elements have no stable position
        // and are planned without a prior one.
        nlohmann::json prior_element =
            !is_set && prior.is_array() && i < prior.size() ? prior[i] : nlohmann::json();
        // An element without a prior one is planned as new. If the state holds one block and the
        // configuration two, the computed fields of the second become unknown while the first
        // keeps its values.
        value.push_back(Object(*a.block(), prior_element, list[i],
                               name + "." + std::to_string(i) + ".", Extend(path, i),
                               creating || prior_element.is_null(), in_set || is_set));
      }
      // On an existing object a block that writes nothing, over none, is no
      // change: the settings its new element leaves to the service are not
      // waited for. A create still sends it as written.
      if (!creating_ && !is_set && !ConfigUnknownBelow(path) && WritesNothing(a, given) &&
          values::BlockUnset(a, prior)) {
        // The prior value is returned, so the unknown paths its elements recorded must go too;
        // PlanChange would otherwise still count the block as changed.
        unknown_.erase(unknown_.begin() + static_cast<long>(unknown_mark), unknown_.end());
        return prior;
      }
    } else if (a.type() == Type::kList || is_set) {
      value = nlohmann::json::array();
      for (std::size_t i = 0; given.is_array() && i < given.size(); ++i) {
        Path at = Extend(path, i);
        if (ConfigUnknown(at)) {
          // The placeholder keeps later elements at the index their paths name.
          value.push_back(Unknown(at, in_set));
          continue;
        }
        nlohmann::json e = a.state_func() ? a.state_func()(given[i]) : given[i];
        value.push_back(values::NormalizeElement(a, e));
      }
    } else {
      value = a.state_func() ? a.state_func()(given) : given;
      // An integer written for a float attribute, such as 2, is kept as 2.0.
      if (a.type() == Type::kFloat && value.is_number()) value = value.get<double>();
    }
    if (is_set) value = values::SortSet(a, value);
    if (a.diff_suppress()) Suppress(a, prior, value, name);
    return value;
  }

  // Puts prior values back into `value` where the attribute's callback says a difference does not
  // matter. Maps are asked key by key, under names such as "m.k", so one key can be suppressed
  // while another still changes.
  void Suppress(const Attribute& a, const nlohmann::json& prior, nlohmann::json& value,
                const std::string& name) {
    if (a.type() == Type::kMap && value.is_object()) {
      nlohmann::json old = prior.is_object() ? prior : nlohmann::json::object();
      // Keys of both sides are needed: prior {"a", "b"} against planned {"b", "c"} asks about a, b
      // and c where they differ, so that removed and added keys can be suppressed as well.
      std::vector<std::string> keys;
      for (const auto& [k, v] : old.items()) keys.push_back(k);
      for (const auto& [k, v] : value.items()) {
        if (!old.contains(k)) keys.push_back(k);
      }
      for (const auto& k : keys) {
        nlohmann::json before = old.value(k, nlohmann::json());
        nlohmann::json after = value.value(k, nlohmann::json());
        if (before == after || !a.diff_suppress()(name + "." + k, before, after)) continue;
        // Suppressing an added key means dropping it; for a changed or removed key the prior value
        // is restored.
        if (before.is_null()) {
          value.erase(k);
        } else {
          value[k] = before;
        }
      }
      return;
    }
    // The callback is asked only about real differences. It sees the prior value normalized, but
    // what is put back is the prior value as it was stored.
    if (values::Equal(a, prior, value)) return;
    if (a.diff_suppress()(name, values::Normalize(a, prior), value)) value = prior;
  }

  const std::vector<Path>* config_unknown_;
  bool creating_;
  std::vector<Path> unknown_;
};

bool AnyForceNew(const Schema& schema) {
  return std::any_of(schema.begin(), schema.end(), [](const auto& entry) {
    const Attribute& a = entry.second;
    return a.force_new() || (a.is_block() && AnyForceNew(*a.block()));
  });
}

// Tells whether a change in this attribute, or in a field of its blocks, forces a new object. An
// unknown value counts as changed, since it may turn out different.
bool ForceNewChanged(const Attribute& a, const nlohmann::json& prior, const nlohmann::json& planned,
                     const Path& path, const Planner& planner) {
  bool changed = !values::Equal(a, prior, planned) || planner.UnknownUnder(path);
  if (!changed) return false;
  if (a.force_new()) return true;
  if (!a.is_block()) return false;
  // Elements of a set cannot be paired, so any change in it counts if its block has a force-new
  // field at any depth.
  if (a.type() == Type::kSet) return AnyForceNew(*a.block());
  // Runs to the longer list and takes a missing element as an empty object. With one prior block
  // and two planned ones, the second is compared with {}, so a force-new field set in it asks for
  // replacement.
  std::size_t n =
      std::max(prior.is_array() ? prior.size() : 0, planned.is_array() ? planned.size() : 0);
  for (std::size_t i = 0; i < n; ++i) {
    auto element = [&](const nlohmann::json& list) {
      return list.is_array() && i < list.size() ? list[i] : nlohmann::json::object();
    };
    nlohmann::json p = element(prior), q = element(planned);
    for (const auto& [name, field] : *a.block()) {
      if (ForceNewChanged(field, p.value(name, nlohmann::json()), q.value(name, nlohmann::json()),
                          Extend(Extend(path, i), name), planner)) {
        return true;
      }
    }
  }
  return false;
}

// Undoes the prefix PlanChange adds: ["attributes", "b", 0] becomes ["b", 0]. Paths outside the
// attributes, such as ["id"], are dropped.
std::vector<Path> AttributePaths(const std::vector<Path>& unknown) {
  std::vector<Path> out;
  for (const auto& u : unknown) {
    if (u.is_array() && u.size() > 1 && u[0] == "attributes") {
      out.push_back(Path(u.begin() + 1, u.end()));
    }
  }
  return out;
}

Diagnostic ErrorDiagnostic(const common::Status& status) {
  return {"error", status.message(), {}, status.outcome_unknown()};
}

// A null state, as on a create, gives an empty object, because looking up a key with value()
// throws on null.
nlohmann::json Attributes(const nlohmann::json& state) {
  return state.is_object() ? state.value("attributes", nlohmann::json::object())
                           : nlohmann::json::object();
}

std::string StateId(const nlohmann::json& state) {
  if (!state.is_object()) return "";
  auto it = state.find("id");
  return it != state.end() && it->is_string() ? it->get<std::string>() : "";
}

// The state is taken from `data` even when the callback failed, so what it recorded before the
// error is returned along with the diagnostic.
ApplyResult Finish(const ResourceData& data, const common::Status& status) {
  ApplyResult result;
  result.new_state = data.State();
  if (!status.ok()) result.diagnostics.push_back(ErrorDiagnostic(status));
  return result;
}

}  // namespace

// A null configuration asks for deletion, which is a no-op if nothing exists. An invalid
// configuration returns the prior state with the errors and sets no action.
PlanResult PlanChange(const Resource& resource, const std::string& type,
                      const nlohmann::json& prior_state, const nlohmann::json& config,
                      const std::vector<Path>& config_unknown) {
  PlanResult result;
  const bool exists = prior_state.is_object();
  if (config.is_null()) {
    result.action = exists ? "delete" : "no-op";
    result.planned_state = nullptr;
    return result;
  }
  result.diagnostics = ValidateResource(resource, config, config_unknown, type);
  if (HasError(result.diagnostics)) {
    result.planned_state = prior_state;
    return result;
  }
  const nlohmann::json prior = Attributes(prior_state);

  // A function because a replacement has to be planned a second time, with other rules for
  // computed values.
  auto plan = [&](bool creating) {
    Planner planner(config_unknown, creating);
    nlohmann::json planned =
        planner.Object(resource.schema, prior, config, "", Path::array(), creating, false);
    return std::make_pair(std::move(planner), std::move(planned));
  };
  auto [planner, planned] = plan(!exists);
  bool changed = false;
  for (const auto& [name, attr] : resource.schema) {
    Path path = Path::array({name});
    nlohmann::json before = prior.value(name, nlohmann::json());
    // An unknown value counts as a change even where the placeholder equals the prior value.
    if (!values::Equal(attr, before, planned[name]) || planner.UnknownUnder(path)) changed = true;
    if (exists && ForceNewChanged(attr, before, planned[name], path, planner)) {
      result.requires_replace.push_back(path);
    }
  }
  if (exists && !result.requires_replace.empty()) {
    // The first plan kept computed values of the old object. Its successor gets new ones, so
    // everything is planned again as a creation, which makes them unknown.
    std::tie(planner, planned) = plan(true);
    result.action = "replace";
  } else if (!exists) {
    result.action = "create";
  } else if (changed) {
    result.action = "update";
  } else {
    result.action = "no-op";
    // Returns the prior state itself, not the planned one, so values that are equal but written
    // differently do not alter it.
    result.planned_state = prior_state;
    return result;
  }
  bool creating = result.action != "update";
  if (!creating) {
    // Named, not structured bindings: a lambda may not capture those.
    auto& planned_values = planned;
    auto& planned_by = planner;
    // In an update, computed values normally keep their prior value. An attribute that is renewed
    // when another one changes is made unknown here if any of its triggers differs or is unknown.
    // Triggers must name top-level attributes of the same schema, since they are looked up there.
    for (const auto& [name, attr] : resource.schema) {
      const auto& triggers = attr.renewed_on_change_of();
      const bool renewed = std::any_of(triggers.begin(), triggers.end(), [&](const auto& other) {
        const Attribute& trigger = resource.schema.at(other);
        return !values::Equal(trigger, prior.value(other, nlohmann::json()),
                              planned_values[other]) ||
               planned_by.UnknownUnder(Path::array({other}));
      });
      if (renewed) {
        // The null and the unknown path belong together: without the path, the plan would promise
        // a null value.
        planned[name] = nullptr;
        planner.AddUnknown(Path::array({name}));
      }
    }
  }
  // Reached for create, update and replace only; the other outcomes returned earlier.
  if (resource.plan_warnings) {
    for (auto& warning : resource.plan_warnings(result.action, prior, planned)) {
      result.diagnostics.push_back({"warning", std::move(warning), {}, false});
    }
  }
  // A created or replaced object has no id yet: it is planned as empty text and listed as unknown.
  // An update keeps the prior id.
  result.planned_state = {{"id", creating ? "" : StateId(prior_state)}, {"attributes", planned}};
  if (creating) result.unknown.push_back(Path::array({"id"}));
  for (const auto& u : planner.unknown()) {
    Path p = Path::array({"attributes"});
    p.insert(p.end(), u.begin(), u.end());
    result.unknown.push_back(std::move(p));
  }
  return result;
}

// Without a prior state the data has null prior attributes, an empty id and is flagged as new,
// which is what sends ApplyChange to the create callback.
ResourceData DataForApply(const Resource& resource, const nlohmann::json& prior_state,
                          const nlohmann::json& planned_state, const std::vector<Path>& unknown,
                          const nlohmann::json& config) {
  const nlohmann::json planned = Attributes(planned_state);
  ResourceData data =
      prior_state.is_object()
          ? ResourceData(resource.schema, Attributes(prior_state), planned, AttributePaths(unknown),
                         StateId(prior_state), false)
          : ResourceData(resource.schema, nullptr, planned, AttributePaths(unknown), "", true);
  data.SetRawConfig(config);
  return data;
}

// The two states choose the callback: no planned state deletes, no prior state creates, and both
// together update. A replacement therefore has to arrive as a delete and a create in separate
// calls. With neither state there is nothing to do.
ApplyResult ApplyChange(const Resource& resource, const nlohmann::json& prior_state,
                        const nlohmann::json& planned_state, const std::vector<Path>& unknown,
                        const std::any& meta, const nlohmann::json& config) {
  if (!planned_state.is_object()) {
    if (!prior_state.is_object()) return {};
    nlohmann::json prior = Attributes(prior_state);
    // A delete has no planned values, so the prior ones stand on both sides and the callback sees
    // no difference.
    ResourceData data(resource.schema, prior, prior, {}, StateId(prior_state), false);
    common::Status status = resource.del(data, meta);
    if (status.ok()) return {};
    return Finish(data, status);
  }
  ResourceData data = DataForApply(resource, prior_state, planned_state, unknown, config);
  if (data.IsNewResource()) return Finish(data, resource.create(data, meta));
  // Must come after the create branch: a type without an update callback can still be created.
  if (!resource.update) {
    return Finish(data, common::Status::Error("this resource type cannot be updated in place"));
  }
  const common::Status updated = resource.update(data, meta);
  ApplyResult result = Finish(data, updated);
  // After a failed update the state Finish took is replaced, since it is not known to be what the
  // service now holds.
  if (!updated.ok()) result.new_state = data.StateAfterFailedUpdate();
  return result;
}

ApplyResult ReadResource(const Resource& resource, const nlohmann::json& state,
                         const std::any& meta) {
  if (!state.is_object()) return {};
  nlohmann::json attributes = Attributes(state);
  ResourceData data(resource.schema, attributes, attributes, {}, StateId(state), false);
  return Finish(data, resource.read(data, meta));
}

// The results match `states` in length and order; entries without a state keep an empty result.
std::vector<ApplyResult> ReadResources(const Resource& resource,
                                       const std::vector<nlohmann::json>& states,
                                       const std::any& meta) {
  std::vector<ApplyResult> results(states.size());
  // Maps batch entries back to their place: for states {A, null, B} the batch is {A, B} and the
  // positions are {0, 2}.
  std::vector<std::size_t> positions;
  std::vector<ResourceData> batch;
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (!states[i].is_object()) continue;
    nlohmann::json attributes = Attributes(states[i]);
    positions.push_back(i);
    batch.emplace_back(resource.schema, attributes, attributes, std::vector<Path>{},
                       StateId(states[i]), false);
  }
  std::vector<common::Status> statuses;
  // Each status belongs to the batch entry with the same index, so a batch read must keep the
  // order. Without one, `statuses` stays empty and each entry is read singly.
  if (resource.read_many && !batch.empty()) statuses = resource.read_many(batch, meta);
  for (std::size_t k = 0; k < batch.size(); ++k) {
    // A batch read that answers short leaves the rest to the single read.
    const common::Status status = k < statuses.size() ? statuses[k] : resource.read(batch[k], meta);
    results[positions[k]] = Finish(batch[k], status);
  }
  return results;
}

// Starts from the id alone, with no attributes, and is not flagged as new because the object
// already exists.
ApplyResult ImportResource(const Resource& resource, const std::string& id, const std::any& meta) {
  ResourceData data(resource.schema, nullptr, nullptr, {}, id, false);
  const Callback& importer =
      resource.importer ? resource.importer : Callback(ImportStatePassthrough);
  return Finish(data, importer(data, meta));
}

// The basic flags are always written, while limits, default, references and the like appear only
// when set. Blocks are described by the same function, so each nested level carries `updatable`
// too.
nlohmann::json SchemaToJson(const Schema& schema, bool updatable) {
  nlohmann::json attributes = nlohmann::json::object();
  for (const auto& [name, a] : schema) {
    nlohmann::json out = {{"type", TypeName(a.type())}, {"required", a.required()},
                          {"optional", a.optional()},   {"computed", a.computed()},
                          {"sensitive", a.sensitive()}, {"force_new", a.force_new()}};
    if (a.element()) out["element"] = TypeName(*a.element());
    if (a.is_block()) out["block"] = SchemaToJson(*a.block(), updatable);
    if (a.min_items()) out["min_items"] = *a.min_items();
    if (a.max_items()) out["max_items"] = *a.max_items();
    if (a.default_value()) out["default"] = *a.default_value();
    if (a.removed()) out["removed"] = *a.removed();
    if (a.references()) {
      out["references"] = {{"type", a.references()->type},
                           {"attribute", a.references()->attribute}};
      if (!a.references()->owns_list.empty()) {
        out["references"]["owns_list"] = a.references()->owns_list;
      }
    }
    if (a.applies_when()) {
      out["applies_when"] = {{"attribute", a.applies_when()->attribute},
                             {"values", a.applies_when()->values}};
    }
    if (a.tenant_object()) {
      out["tenant_object"] = {{"type", a.tenant_object()->type},
                              {"attribute", a.tenant_object()->attribute}};
    }
    attributes[name] = std::move(out);
  }
  return {{"attributes", std::move(attributes)}, {"updatable", updatable}};
}

}  // namespace framework
