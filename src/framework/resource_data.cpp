/*
 * Gives a callback one view over an instance's prior, planned and newly stored values, and builds
 * the state to record from them. A read turns its dotted key into a schema attribute and a path
 * through Resolve, then takes the stored value if there is one and the planned value otherwise.
 * Set writes to the stored values alone, so GetChange and HasChange keep comparing prior with
 * planned whatever a callback has stored. A key that does not fit the schema ends the process,
 * except in GetRawConfig, which answers null, and SetPartial, which does not check it.
 */
#include "framework/resource_data.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "framework/values.h"

namespace framework {
namespace {

// For mistakes in a callback's code, not for bad user input. Callers dereference lookups straight
// after their check, which relies on this not returning.
[[noreturn]] void Abort(const std::string& message) {
  std::fprintf(stderr, "resource data: %s\n", message.c_str());
  std::abort();
}

// Yields at least one part, even for an empty key, so callers may use the first part unchecked.
// "jwt.0.alg" gives "jwt", "0" and "alg".
std::vector<std::string> Split(const std::string& key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// At most nine digits, so the largest index is 999999999 and std::stoul cannot overflow on it.
bool IsIndex(const std::string& part) {
  return !part.empty() && part.size() < 10 &&
         part.find_first_not_of("0123456789") == std::string::npos;
}

// Follows the path from step `from` and returns a copy, or null as soon as a step does not fit: a
// missing key, an index past the end or a value of another kind. Pass 0 when `root` is the whole
// attribute object, 1 when it is already the value of the path's first name.
nlohmann::json At(const nlohmann::json& root, const Path& path, std::size_t from) {
  const nlohmann::json* node = &root;
  for (std::size_t i = from; i < path.size(); ++i) {
    const auto& step = path[i];
    if (step.is_string() && node->is_object()) {
      auto it = node->find(step.get<std::string>());
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (step.is_number_unsigned() && node->is_array() &&
               step.get<std::size_t>() < node->size()) {
      node = &(*node)[step.get<std::size_t>()];
    } else {
      return nullptr;
    }
  }
  return *node;
}

// The value in the form callbacks read it: blocks hold every attribute, with
// zero values for absent ones.
nlohmann::json ReadForm(const Attribute* attr, const nlohmann::json& value) {
  if (attr == nullptr || value.is_null() || !attr->is_block() || !value.is_array()) return value;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : value) out.push_back(values::NormalizeElement(*attr, e));
  return out;
}

// The value with every set, also those inside blocks, in listing order: the
// state holds sets so, and a set the service answers in another order is
// the same set.
nlohmann::json InListingOrder(const Attribute& attr, nlohmann::json value) {
  if (!value.is_array()) return value;
  if (attr.type() == Type::kSet) return values::SortSet(attr, value);
  if (!attr.is_block()) return value;
  for (auto& element : value) {
    if (!element.is_object()) continue;
    for (const auto& [name, field] : *attr.block()) {
      auto it = element.find(name);
      // The field is moved out, ordered and put back in place, so sets at any depth of blocks are
      // reached.
      if (it != element.end()) *it = InListingOrder(field, std::move(*it));
    }
  }
  return value;
}

}  // namespace

// Keeps a pointer to the schema, which must outlive this object. Prior or planned values that are
// not objects, such as null, become empty objects, so later lookups by name need no null check.
ResourceData::ResourceData(const Schema& schema, nlohmann::json prior, nlohmann::json planned,
                           std::vector<Path> unknown, std::string id, bool is_new)
    : schema_(&schema),
      prior_(prior.is_object() ? std::move(prior) : nlohmann::json::object()),
      planned_(planned.is_object() ? std::move(planned) : nlohmann::json::object()),
      unknown_(std::move(unknown)),
      id_(std::move(id)),
      is_new_(is_new) {}

// Walks the written configuration without the schema. For {"jwt": {"alg": "x"}} the key
// "jwt.0.alg" reaches the object, finds no member "0", skips that part and returns "x".
nlohmann::json ResourceData::GetRawConfig(const std::string& key) const {
  const nlohmann::json* node = &raw_config_;
  for (const std::string& part : Split(key)) {
    const bool index = !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    if (node->is_array() && index) {
      const std::size_t i = std::stoul(part);
      if (i >= node->size()) return nullptr;
      node = &(*node)[i];
    } else if (node->is_object() && index && part == "0" && !node->contains(part)) {
      continue;  // one object standing for a block's only element
    } else if (node->is_object()) {
      auto it = node->find(part);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else {
      return nullptr;
    }
  }
  return *node;
}

ResourceData::Resolved ResourceData::Resolve(const std::string& key) const {
  std::vector<std::string> parts = Split(key);
  auto top = schema_->find(parts[0]);
  if (top == schema_->end()) Abort("\"" + key + "\" is not an attribute of the schema");
  Resolved r;
  r.attr = &top->second;
  r.path = Path::array({parts[0]});
  std::optional<Type> scalar;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // Set to null after a step into a scalar list, set or map, so a further part has nothing to
    // descend into.
    if (r.attr == nullptr) Abort("\"" + key + "\" goes below a scalar value");
    Type t = r.attr->type();
    if (t == Type::kList || t == Type::kSet) {
      if (!IsIndex(part)) Abort("\"" + key + "\" needs an element index after a list or set");
      r.path.push_back(std::stoul(part));
      if (r.attr->is_block()) {
        if (i + 1 == parts.size()) {
          r.attr = nullptr;  // a whole block element, read as it is
          return r;
        }
        const Schema& block = *r.attr->block();
        // Consumes two parts in one round: the index and the field name after it.
        auto field = block.find(parts[++i]);
        if (field == block.end()) Abort("\"" + key + "\" names no attribute of the block");
        r.attr = &field->second;
        r.path.push_back(field->first);
      } else {
        scalar = r.attr->element();
        r.attr = nullptr;
      }
    } else if (t == Type::kMap) {
      // Map keys stay strings even when they are all digits, so that At looks them up by name.
      r.path.push_back(part);
      scalar = r.attr->element();
      r.attr = nullptr;
    } else {
      Abort("\"" + key + "\" goes below a scalar attribute");
    }
  }
  // Lets a scalar element have a zero value and be compared like an attribute. A whole block
  // element has returned earlier and keeps a null attribute.
  if (r.attr == nullptr && scalar) r.attr = &values::ScalarAttribute(*scalar);
  return r;
}

// A stored value replaces the whole top-level attribute: once `jwt` is stored, "jwt.0.alg" is read
// from it and no longer from the plan, even if the stored value lacks it.
nlohmann::json ResourceData::Current(const Path& path) const {
  const std::string& name = path[0].get_ref<const std::string&>();
  auto stored = stored_.find(name);
  const nlohmann::json& root =
      stored != stored_.end() ? *stored : planned_.value(name, nlohmann::json());
  return At(root, path, 1);
}

// A path is unknown when it or something above it is. An unknown ["jwt"] covers ["jwt", 0, "alg"],
// but not the other way round. Storing the attribute makes it known.
bool ResourceData::IsUnknown(const Path& path) const {
  if (stored_.contains(path[0].get<std::string>())) return false;
  for (const auto& u : unknown_) {
    if (u.size() > path.size()) continue;
    bool prefix = true;
    for (std::size_t i = 0; i < u.size() && prefix; ++i) prefix = u[i] == path[i];
    if (prefix) return true;
  }
  return false;
}

std::pair<nlohmann::json, bool> ResourceData::GetOkExists(const std::string& key) const {
  Resolved r = Resolve(key);
  nlohmann::json value = Current(r.path);
  // Unknown and unset both answer null and false here, with no zero value filled in.
  if (IsUnknown(r.path)) return {nlohmann::json(), false};
  bool exists = !value.is_null();
  return {ReadForm(r.attr, value), exists};
}

std::pair<nlohmann::json, bool> ResourceData::GetOk(const std::string& key) const {
  Resolved r = Resolve(key);
  bool known = !IsUnknown(r.path);
  nlohmann::json value = known ? Current(r.path) : nlohmann::json();
  bool ok = known && !values::CountsAsUnset(value);
  // Nothing to fill in for a whole block element: with no attribute it stays null.
  if (value.is_null() && r.attr != nullptr) return {r.attr->ZeroValue(), false};
  return {ReadForm(r.attr, value), ok};
}

nlohmann::json ResourceData::Get(const std::string& key) const { return GetOk(key).first; }

std::pair<nlohmann::json, nlohmann::json> ResourceData::GetChange(const std::string& key) const {
  Resolved r = Resolve(key);
  // Both sides come from the original objects, from step 0, since the path starts with the
  // attribute's name.
  nlohmann::json prior = At(prior_, r.path, 0);
  nlohmann::json planned = At(planned_, r.path, 0);
  if (r.attr == nullptr) return {prior, planned};
  return {values::Normalize(*r.attr, prior), values::Normalize(*r.attr, planned)};
}

bool ResourceData::HasChange(const std::string& key) const {
  Resolved r = Resolve(key);
  // An unknown value cannot be compared, so it counts as a change if it lies above or below the
  // key. With ["jwt", 0, "alg"] unknown, "jwt" has changed, while "jwt.0.ttl" differs at the third
  // step and goes on to the comparison.
  for (const auto& u : unknown_) {
    std::size_t common = std::min(u.size(), r.path.size());
    if (std::equal(u.begin(), u.begin() + static_cast<long>(common), r.path.begin())) return true;
  }
  if (r.attr != nullptr)
    return !values::Equal(*r.attr, At(prior_, r.path, 0), At(planned_, r.path, 0));
  auto [prior, planned] = GetChange(key);
  return prior != planned;
}

// Takes top-level names, so a nested value is changed by storing its whole attribute. A stored
// null still hides the planned value, which is how an attribute is cleared.
void ResourceData::Set(const std::string& key, nlohmann::json value) {
  auto it = schema_->find(key);
  if (it == schema_->end()) Abort("cannot store \"" + key + "\": not an attribute of the schema");
  stored_[key] = InListingOrder(it->second, std::move(value));
}

// Turning it off drops the marks as well, and StateAfterFailedUpdate then keeps prior values
// throughout. A callback whose marks should survive its failure must return with this still on.
void ResourceData::Partial(bool on) {
  partial_ = on;
  if (!on) saved_in_partial_.clear();
}

void ResourceData::SetPartial(const std::string& key) { saved_in_partial_.insert(key); }

std::vector<nlohmann::json> ResourceData::SetElements(const std::string& key) const {
  Resolved r = Resolve(key);
  if (r.attr == nullptr || r.attr->type() != Type::kSet) Abort("\"" + key + "\" is not a set");
  nlohmann::json value = Current(r.path);
  std::vector<nlohmann::json> out;
  // An unknown or absent set reads as empty, so callers can loop without a check.
  if (IsUnknown(r.path) || !value.is_array()) return out;
  for (auto& e : values::SortSet(*r.attr, value)) out.push_back(std::move(e));
  return out;
}

// The key only supplies the element definition; both sets come from the caller. With the pair from
// GetChange, planned minus prior gives what to add and prior minus planned what to remove.
std::vector<nlohmann::json> ResourceData::SetDifference(const std::string& key,
                                                        const nlohmann::json& from,
                                                        const nlohmann::json& minus) const {
  Resolved r = Resolve(key);
  if (r.attr == nullptr || r.attr->type() != Type::kSet) Abort("\"" + key + "\" is not a set");
  return values::Difference(*r.attr, from, minus);
}

// Stored first, then null for an attribute that is still unknown as a whole, then the plan. A
// value the service was to supply is thus recorded as null unless the callback stored it.
nlohmann::json ResourceData::TopLevelValue(const std::string& name) const {
  auto stored = stored_.find(name);
  if (stored != stored_.end()) return *stored;
  if (IsUnknown(Path::array({name}))) return nullptr;
  return planned_.value(name, nlohmann::json());
}

nlohmann::json ResourceData::State() const {
  if (id_.empty()) return nullptr;
  nlohmann::json attributes = nlohmann::json::object();
  for (const auto& [name, attr] : *schema_) {
    // Outside partial mode the marks are not consulted.
    bool from_prior = partial_ && !saved_in_partial_.contains(name);
    attributes[name] = from_prior ? prior_.value(name, nlohmann::json()) : TopLevelValue(name);
  }
  return {{"id", id_}, {"attributes", std::move(attributes)}};
}

// Unlike State, this ignores whether partial mode is on. With prior "a" and "b" stored by Set, the
// recorded value is "a" unless the attribute was marked with SetPartial, which makes it "b".
nlohmann::json ResourceData::StateAfterFailedUpdate() const {
  if (id_.empty()) return nullptr;
  nlohmann::json attributes = nlohmann::json::object();
  for (const auto& [name, attr] : *schema_) {
    attributes[name] = saved_in_partial_.contains(name) ? TopLevelValue(name)
                                                        : prior_.value(name, nlohmann::json());
  }
  return {{"id", id_}, {"attributes", std::move(attributes)}};
}

}  // namespace framework
