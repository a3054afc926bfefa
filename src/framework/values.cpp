/*
 * Brings configured and stored values into one canonical form so that they can be compared, hashed
 * and listed alike. Normalize and NormalizeElement call each other down the schema, and a set
 * passes through SortSet, which normalises its elements before ordering them. Equal and BlockUnset
 * add a second pass that collapses unset list blocks, and it relies on the first having filled in
 * absent settings. Nothing here changes its arguments; results are new values.
 */
#include "framework/values.h"

#include <algorithm>
#include <utility>

namespace framework::values {

// The statics live until the process ends, so callers may keep the reference. A collection type
// falls through to the string attribute.
const Attribute& ScalarAttribute(Type type) {
  static const Attribute kString = String(), kBool = Bool(), kInt = Int(), kFloat = Float();
  switch (type) {
    case Type::kBool:
      return kBool;
    case Type::kInt:
      return kInt;
    case Type::kFloat:
      return kFloat;
    default:
      return kString;
  }
}

namespace {

// A normalised block element whose nested blocks are reduced already (an
// unset one is an empty list): every setting unset.
bool ElementUnset(const nlohmann::json& element) {
  // An object without settings counts as unset, because all_of is true on an empty range.
  if (!element.is_object()) return false;
  return std::all_of(element.begin(), element.end(),
                     [](const nlohmann::json& v) { return CountsAsUnset(v); });
}

}  // namespace

// For a block the schema drives the result: keys it lacks are dropped, and absent ones get their
// zero value, so {} with a string "alg" becomes {"alg": ""}. An element that is not an object
// yields all zero values.
nlohmann::json NormalizeElement(const Attribute& attr, const nlohmann::json& element) {
  if (attr.is_block()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, field] : *attr.block()) {
      auto it = element.is_object() ? element.find(name) : element.end();
      out[name] = Normalize(field, it != element.end() ? *it : nlohmann::json());
    }
    return out;
  }
  return Normalize(ScalarAttribute(attr.element().value_or(Type::kString)), element);
}

// A value whose JSON kind does not fit the attribute comes back unchanged instead of failing.
nlohmann::json Normalize(const Attribute& attr, const nlohmann::json& value) {
  if (value.is_null()) return attr.ZeroValue();
  switch (attr.type()) {
    case Type::kFloat:
      // An integer 1 would encode as "1" and a double as "1.0"; converting gives both the same
      // encoding and therefore the same hash.
      return value.is_number() ? nlohmann::json(value.get<double>()) : value;
    case Type::kList: {
      if (!value.is_array()) return value;
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : value) out.push_back(NormalizeElement(attr, e));
      return out;
    }
    case Type::kSet:
      return value.is_array() ? SortSet(attr, value) : value;
    case Type::kMap: {
      if (!value.is_object()) return value;
      const Attribute& element = ScalarAttribute(attr.element().value_or(Type::kString));
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [k, v] : value.items()) out[k] = Normalize(element, v);
      return out;
    }
    default:
      return value;
  }
}

namespace {

// A normalised value with every list block whose settings are all unset
// reduced to the empty list, nested blocks first.
nlohmann::json WithoutUnsetBlocks(const Attribute& attr, nlohmann::json normal) {
  // Set blocks are returned whole, so nothing nested inside them is reduced either.
  if (!attr.is_block() || attr.type() != Type::kList || !normal.is_array()) return normal;
  bool all_unset = true;
  for (auto& element : normal) {
    if (!element.is_object()) {
      all_unset = false;
      continue;
    }
    for (const auto& [name, field] : *attr.block()) {
      auto it = element.find(name);
      // Inner blocks must shrink before ElementUnset looks at this element: [{"alg": ""}] counts
      // as set until it has become [].
      if (it != element.end()) *it = WithoutUnsetBlocks(field, std::move(*it));
    }
    if (!ElementUnset(element)) all_unset = false;
  }
  // One element with a setting keeps the whole list, unset neighbours included, so positions do
  // not shift.
  return all_unset ? nlohmann::json::array() : normal;
}

}  // namespace

bool Equal(const Attribute& attr, const nlohmann::json& a, const nlohmann::json& b) {
  return WithoutUnsetBlocks(attr, Normalize(attr, a)) ==
         WithoutUnsetBlocks(attr, Normalize(attr, b));
}

bool BlockUnset(const Attribute& attr, const nlohmann::json& value) {
  if (!attr.is_block() || attr.type() != Type::kList) return false;
  // Null normalises to an empty list first, so an absent block also gives true.
  const nlohmann::json reduced = WithoutUnsetBlocks(attr, Normalize(attr, value));
  return reduced.is_array() && reduced.empty();
}

bool NotManaged(const Attribute& attr, const nlohmann::json& value) {
  // Null gives false here, unlike in BlockUnset; only a written [] matches.
  return attr.is_block() && attr.max_items() == 1 && value.is_array() && value.empty();
}

nlohmann::json BlockAsList(const Attribute& attr, const nlohmann::json& value) {
  if (attr.is_block() && attr.max_items() == 1 && value.is_object()) {
    return nlohmann::json::array({value});
  }
  return value;
}

bool CountsAsUnset(const nlohmann::json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value.get<double>() == 0.0;
  // Only lists and maps should get this far: json's empty() is false for any string or number,
  // even "" and 0, hence the tests above.
  return value.empty();
}

namespace {

std::uint64_t Fnv1a64(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  // Unsigned bytes keep values above 0x7f from being sign-extended into the hash; the
  // multiplication wraps modulo 2^64.
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

struct Keyed {
  std::uint64_t hash;
  std::string encoding;
  nlohmann::json value;
};

std::vector<Keyed> Key(const Attribute& attr, const nlohmann::json& elements) {
  std::vector<Keyed> keyed;
  if (!elements.is_array()) return keyed;
  keyed.reserve(elements.size());
  for (const auto& e : elements) {
    nlohmann::json normal = NormalizeElement(attr, e);
    std::string encoding = normal.dump();
    // Braced initialisers are evaluated left to right, so the hash is taken before the encoding is
    // moved away.
    keyed.push_back({Fnv1a64(encoding), std::move(encoding), std::move(normal)});
  }
  return keyed;
}

}  // namespace

std::uint64_t ElementHash(const Attribute& attr, const nlohmann::json& element) {
  return Fnv1a64(NormalizeElement(attr, element).dump());
}

nlohmann::json SortSet(const Attribute& attr, const nlohmann::json& elements) {
  std::vector<Keyed> keyed = Key(attr, elements);
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.encoding < b.encoding;
  });
  nlohmann::json out = nlohmann::json::array();
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    // Equal encodings have equal hashes and so sit side by side after the sort. Only `value` is
    // moved out below, which leaves the previous encoding intact for this comparison.
    if (i > 0 && keyed[i].encoding == keyed[i - 1].encoding) continue;
    out.push_back(std::move(keyed[i].value));
  }
  return out;
}

std::vector<nlohmann::json> Difference(const Attribute& attr, const nlohmann::json& from,
                                       const nlohmann::json& minus) {
  std::vector<Keyed> other = Key(attr, minus);
  std::vector<nlohmann::json> out;
  // Results come out in listing order without duplicates: ["b", "a", "a"] minus ["b"] gives ["a"].
  // A `from` that is no array gives nothing, and such a `minus` removes nothing.
  for (const auto& e : SortSet(attr, from)) {
    std::uint64_t hash = ElementHash(attr, e);
    bool found =
        std::any_of(other.begin(), other.end(), [&](const Keyed& k) { return k.hash == hash; });
    if (!found) out.push_back(e);
  }
  return out;
}

}  // namespace framework::values
