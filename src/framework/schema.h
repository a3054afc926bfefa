// Attribute schemas: the vocabulary in which every resource type declares its
// attributes. Schemas are plain values built with chained setters:
//
//   framework::Schema schema = {
//       {"name", framework::String().Required().ValidateWith(framework::OneOf({"a", "b"}))},
//       {"jwt", framework::ListOfBlock({{"alg", framework::String().Optional()}})
//                   .Optional().MaxItems(1)},
//   };
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"

namespace framework {

enum class Type { kString, kBool, kInt, kFloat, kList, kSet, kMap };

// The protocol's name of a type ("string", "list", ...).
const char* TypeName(Type type);

class Attribute;
using Schema = std::map<std::string, Attribute>;

// (value, attribute name) -> error texts; empty when the value passes.
using ValidateFunc =
    std::function<std::vector<std::string>(const nlohmann::json& value, const std::string& name)>;
// The configured value -> the value that is stored and compared.
using StateFunc = std::function<nlohmann::json(const nlohmann::json& value)>;
// (dotted attribute path, prior value, planned value) -> true to keep the prior value.
using DiffSuppressFunc = std::function<bool(const std::string& path, const nlohmann::json& prior,
                                            const nlohmann::json& planned)>;
// An environment default: the value to use when the configuration gives none.
using EnvDefaultFunc = std::function<std::optional<nlohmann::json>()>;

// The attribute of another resource type whose value this one copies; a
// host uses it to write a reference instead of the copied text. `attribute`
// "id" names the resource's id.
struct Reference {
  std::string type;
  std::string attribute;
  // The referenced object's list attribute that a resource of this type
  // owns element by element; empty: none. A host reports a configuration
  // that also writes that list on the object itself.
  std::string owns_list{};
};

// A top-level attribute and the values it may hold.
struct Condition {
  std::string attribute;
  std::vector<std::string> values;
};

class Attribute {
 public:
  Attribute() = default;
  Attribute(Type type, std::optional<Type> element, std::shared_ptr<const Schema> block)
      : type_(type), element_(element), block_(std::move(block)) {}

  // Presence. Optional() and Computed() together mean optional+computed.
  Attribute& Required() {
    required_ = true;
    return *this;
  }
  Attribute& Optional() {
    optional_ = true;
    return *this;
  }
  Attribute& Computed() {
    computed_ = true;
    return *this;
  }

  Attribute& ForceNew() {
    force_new_ = true;
    return *this;
  }
  Attribute& Sensitive() {
    sensitive_ = true;
    return *this;
  }
  Attribute& MaxItems(int n) {
    max_items_ = n;
    return *this;
  }
  // A list block of which the service keeps only the first element: the
  // others are neither planned nor compared, and validation warns of them.
  Attribute& OnlyFirstUsed() {
    only_first_used_ = true;
    return *this;
  }
  Attribute& MinItems(int n) {
    min_items_ = n;
    return *this;
  }
  Attribute& Default(nlohmann::json value) {
    default_ = std::move(value);
    return *this;
  }
  // `variable` names where f reads from; a missing required value then says so.
  Attribute& EnvDefault(EnvDefaultFunc f, std::string variable = {}) {
    env_default_ = std::move(f);
    env_variable_ = std::move(variable);
    return *this;
  }
  Attribute& StoredAs(StateFunc f) {
    state_func_ = std::move(f);
    return *this;
  }
  Attribute& SuppressDiff(DiffSuppressFunc f) {
    diff_suppress_ = std::move(f);
    return *this;
  }
  Attribute& Removed(std::string message) {
    removed_ = std::move(message);
    return *this;
  }
  Attribute& ValidateWith(ValidateFunc f) {
    validators_.push_back(std::move(f));
    return *this;
  }
  // A text, or each text of a list or set, holds `attribute` of a `type`
  // object. Only declared: planning and validation do not use it.
  Attribute& References(std::string type, std::string attribute) {
    references_ = Reference{std::move(type), std::move(attribute)};
    return *this;
  }
  // The setting means something only while top-level attribute
  // `attribute` holds one of `values` (a connection's secret that only
  // some strategies use). Only declared: planning and validation do not
  // use it.
  Attribute& AppliesWhen(std::string attribute, std::vector<std::string> values) {
    applies_when_ = Condition{std::move(attribute), std::move(values)};
    return *this;
  }
  // The value is `attribute` of the tenant's own object of `type`, one the
  // tenant makes and no lister returns (its Management API). Only declared.
  Attribute& NamesTenantObject(std::string type, std::string attribute) {
    tenant_object_ = Reference{std::move(type), std::move(attribute)};
    return *this;
  }
  // The referenced object's `list` is this resource's to manage (after References).
  Attribute& OwnsListOf(std::string list) {
    if (references_) references_->owns_list = std::move(list);
    return *this;
  }
  // A computed value the service replaces when one of these top-level
  // attributes changes (a secret renewed by a trigger): an update that
  // changes any of them plans this one as unknown.
  Attribute& RenewedOnChangeOf(std::vector<std::string> attributes) {
    renewed_on_change_of_ = std::move(attributes);
    return *this;
  }

  Type type() const { return type_; }
  // Element kind of a list, set or map of scalars; absent for blocks and scalars.
  const std::optional<Type>& element() const { return element_; }
  // Nested schema of a list or set of block; null otherwise.
  const Schema* block() const { return block_.get(); }
  bool is_block() const { return block_ != nullptr; }
  bool is_collection() const {
    return type_ == Type::kList || type_ == Type::kSet || type_ == Type::kMap;
  }

  bool required() const { return required_; }
  bool optional() const { return optional_; }
  bool computed() const { return computed_; }
  // Computed and not settable by the configuration.
  bool computed_only() const { return computed_ && !optional_ && !required_; }
  bool force_new() const { return force_new_; }
  bool sensitive() const { return sensitive_; }
  const std::optional<int>& max_items() const { return max_items_; }
  const std::optional<int>& min_items() const { return min_items_; }
  bool only_first_used() const { return only_first_used_; }
  const std::optional<nlohmann::json>& default_value() const { return default_; }
  const EnvDefaultFunc& env_default() const { return env_default_; }
  const std::string& env_variable() const { return env_variable_; }
  const StateFunc& state_func() const { return state_func_; }
  const DiffSuppressFunc& diff_suppress() const { return diff_suppress_; }
  const std::optional<std::string>& removed() const { return removed_; }
  const std::vector<ValidateFunc>& validators() const { return validators_; }
  const std::optional<Reference>& references() const { return references_; }
  const std::vector<std::string>& renewed_on_change_of() const { return renewed_on_change_of_; }
  const std::optional<Condition>& applies_when() const { return applies_when_; }
  const std::optional<Reference>& tenant_object() const { return tenant_object_; }

  // The value used when the configuration gives none: the environment
  // default when it yields one, else the static default.
  std::optional<nlohmann::json> DefaultValue() const;

  // The kind's zero value: "", false, 0, 0.0, [] or {}.
  nlohmann::json ZeroValue() const;

 private:
  Type type_ = Type::kString;
  std::optional<Type> element_;
  std::shared_ptr<const Schema> block_;
  bool required_ = false;
  bool optional_ = false;
  bool computed_ = false;
  bool force_new_ = false;
  bool sensitive_ = false;
  std::optional<int> max_items_;
  std::optional<int> min_items_;
  bool only_first_used_ = false;
  std::optional<nlohmann::json> default_;
  EnvDefaultFunc env_default_;
  std::string env_variable_;
  StateFunc state_func_;
  DiffSuppressFunc diff_suppress_;
  std::optional<std::string> removed_;
  std::vector<ValidateFunc> validators_;
  std::optional<Reference> references_;
  std::vector<std::string> renewed_on_change_of_;
  std::optional<Condition> applies_when_;
  std::optional<Reference> tenant_object_;
};

inline Attribute String() { return Attribute(Type::kString, std::nullopt, nullptr); }
inline Attribute Bool() { return Attribute(Type::kBool, std::nullopt, nullptr); }
inline Attribute Int() { return Attribute(Type::kInt, std::nullopt, nullptr); }
inline Attribute Float() { return Attribute(Type::kFloat, std::nullopt, nullptr); }
inline Attribute ListOf(Type element) { return Attribute(Type::kList, element, nullptr); }
inline Attribute SetOf(Type element) { return Attribute(Type::kSet, element, nullptr); }
// A map of texts unless another element kind is given.
inline Attribute Map(Type element = Type::kString) {
  return Attribute(Type::kMap, element, nullptr);
}
inline Attribute ListOfBlock(Schema block) {
  return Attribute(Type::kList, std::nullopt, std::make_shared<const Schema>(std::move(block)));
}
inline Attribute SetOfBlock(Schema block) {
  return Attribute(Type::kSet, std::nullopt, std::make_shared<const Schema>(std::move(block)));
}

// Finds misuse in a schema (a default on a required attribute, max items on
// a scalar, ...). `where` names the schema's owner in the message.
common::Status CheckSchema(const Schema& schema, const std::string& where);

}  // namespace framework
