/*
 * Describes attribute kinds with their zero and default values, and checks a schema for
 * declarations that contradict each other. CheckSchema goes through the attributes, descends into
 * nested blocks and returns the first misuse, worded by Misuse with the place where it was found.
 * It judges a schema by itself, so whether a reference names an existing type is left to a check
 * that has the whole provider.
 */
#include "framework/schema.h"

namespace framework {

const char* TypeName(Type type) {
  switch (type) {
    case Type::kString:
      return "string";
    case Type::kBool:
      return "bool";
    case Type::kInt:
      return "int";
    case Type::kFloat:
      return "float";
    case Type::kList:
      return "list";
    case Type::kSet:
      return "set";
    case Type::kMap:
      return "map";
  }
  // Reached only for a value outside the enumerators. With no default case above, a compiler can
  // warn about a kind that was added but not handled.
  return "string";
}

std::optional<nlohmann::json> Attribute::DefaultValue() const {
  if (env_default_) {
    // A value from the function wins over the fixed default; none or null falls back to it, and
    // the result is empty if there is no fixed default either.
    if (auto value = env_default_(); value && !value->is_null()) return value;
  }
  return default_;
}

// Has the JSON type a set value would have, so callbacks can read an absent attribute without
// testing for null.
nlohmann::json Attribute::ZeroValue() const {
  switch (type_) {
    case Type::kString:
      return "";
    case Type::kBool:
      return false;
    case Type::kInt:
      return 0;
    case Type::kFloat:
      return 0.0;
    case Type::kList:
    case Type::kSet:
      return nlohmann::json::array();
    case Type::kMap:
      return nlohmann::json::object();
  }
  return nullptr;
}

namespace {

common::Status Misuse(const std::string& where, const std::string& name, const std::string& what) {
  return common::Status::Error("schema of " + where + ": attribute \"" + name + "\" " + what,
                               common::ErrorKind::kInvalidArgument);
}

bool IsScalar(Type t) {
  return t == Type::kString || t == Type::kBool || t == Type::kInt || t == Type::kFloat;
}

}  // namespace

common::Status CheckSchema(const Schema& schema, const std::string& where) {
  for (const auto& [name, a] : schema) {
    int presence = (a.required() ? 1 : 0) + (a.optional() ? 1 : 0);
    if (a.required() && a.optional()) return Misuse(where, name, "is both required and optional");
    if (a.required() && a.computed()) return Misuse(where, name, "is both required and computed");
    if (presence == 0 && !a.computed()) {
      return Misuse(where, name, "needs one of required, optional or computed");
    }
    // An environment default counts by its presence and is not called, so the outcome does not
    // depend on the environment.
    bool has_default = a.default_value().has_value() || static_cast<bool>(a.env_default());
    // A required attribute may have an environment default, but not a fixed default alone.
    if (has_default && a.required() && !a.env_default()) {
      return Misuse(where, name, "is required and has a default");
    }
    // Applies to optional and computed attributes too, not just to those that are computed only.
    if (has_default && a.computed()) return Misuse(where, name, "is computed and has a default");
    if (has_default && !IsScalar(a.type())) {
      return Misuse(where, name, "has a default but is not a scalar");
    }
    // A fixed default of null skips the kind check.
    if (a.default_value() && !a.default_value()->is_null()) {
      const auto& d = *a.default_value();
      // A whole number fits a float, so 1 is accepted there, while 1.0 does not fit an int.
      bool fits = (a.type() == Type::kString && d.is_string()) ||
                  (a.type() == Type::kBool && d.is_boolean()) ||
                  (a.type() == Type::kInt && d.is_number_integer()) ||
                  (a.type() == Type::kFloat && d.is_number());
      if (!fits) return Misuse(where, name, "has a default of the wrong kind");
    }
    if ((a.max_items() || a.min_items()) && a.type() != Type::kList && a.type() != Type::kSet) {
      return Misuse(where, name, "has max or min items but is not a list or set");
    }
    // Equal limits are allowed and demand an exact count.
    if (a.max_items() && a.min_items() && *a.min_items() > *a.max_items()) {
      return Misuse(where, name, "has min items above max items");
    }
    if (a.computed_only() &&
        (a.force_new() || a.diff_suppress() || a.state_func() || !a.validators().empty())) {
      return Misuse(where, name, "is computed only and cannot carry configuration flags");
    }
    if (a.removed() && a.required()) return Misuse(where, name, "is removed and required");
    // A block describes its elements by a nested schema and needs no element kind.
    if (a.is_collection() && !a.is_block() && !a.element()) {
      return Misuse(where, name, "is a collection without an element kind");
    }
    // A computed list may hold maps of texts, as a service reports them.
    const bool computed_list_of_maps =
        a.type() == Type::kList && a.element() == Type::kMap && a.computed_only();
    if (a.element() && !IsScalar(*a.element()) && !computed_list_of_maps) {
      return Misuse(where, name, "has an element kind that is not a scalar");
    }
    // For a list or set the element kind decides. An absent one compares unequal to kString, so
    // such a collection is refused.
    if (a.references() && a.type() != Type::kString &&
        !((a.type() == Type::kList || a.type() == Type::kSet) && a.element() == Type::kString)) {
      return Misuse(where, name,
                    "refers to another type but is not a text or a list or set of texts");
    }
    for (const auto& other : a.renewed_on_change_of()) {
      // Looked up in the schema at hand, so an attribute inside a block can name its siblings but
      // not one of the top level.
      if (!schema.contains(other)) {
        return Misuse(where, name, "is renewed on a change of \"" + other + "\", which it lacks");
      }
    }
    if (a.is_block()) {
      // ResourceData::Resolve takes what follows a map as the key of a plain element and would not
      // reach attributes of a block there.
      if (a.type() == Type::kMap) return Misuse(where, name, "is a map of blocks");
      // Extends the place at each level, as in "x block y", so the message leads to the nested
      // attribute.
      if (auto s = CheckSchema(*a.block(), where + " block " + name); !s.ok()) return s;
    }
  }
  return {};
}

}  // namespace framework
