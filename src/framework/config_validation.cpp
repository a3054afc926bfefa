// Checking a configuration object against a schema.
#include <algorithm>

#include "framework/lifecycle.h"
#include "framework/text_format.h"
#include "framework/values.h"

namespace framework {
namespace {

// An unknown path covers itself and everything below it: ["a"] covers ["a", 0, "b"], but ["a", 0]
// does not cover ["a"].
bool IsUnknownPath(const std::vector<Path>& unknown, const Path& path) {
  for (const auto& u : unknown) {
    // Besides skipping paths that cannot match, this keeps std::equal from reading past the end of
    // `path`.
    if (u.size() > path.size()) continue;
    if (std::equal(u.begin(), u.end(), path.begin())) return true;
  }
  return false;
}

// The word of the type-mismatch message of scalars.
const char* ScalarTypeWord(Type type) {
  switch (type) {
    case Type::kBool:
      return "bool";
    case Type::kInt:
      return "integer";
    case Type::kFloat:
      return "float";
    default:
      return "string";
  }
}

const char* KindName(Type type) {
  switch (type) {
    case Type::kString:
      return "a string";
    case Type::kBool:
      return "a bool";
    case Type::kInt:
      return "an integer";
    case Type::kFloat:
      return "a number";
    case Type::kList:
      return "a list";
    case Type::kSet:
      return "a set";
    case Type::kMap:
      return "a map";
  }
  return "a value";
}

// An integer fits a float attribute, but a number written as 3.0 does not fit an integer one,
// because the JSON library stores it as a float. Collection types fit nothing here.
bool FitsScalar(Type type, const nlohmann::json& v) {
  switch (type) {
    case Type::kString:
      return v.is_string();
    case Type::kBool:
      return v.is_boolean();
    case Type::kInt:
      return v.is_number_integer();
    case Type::kFloat:
      return v.is_number();
    default:
      return false;
  }
}

// Walks schema and configuration together and gathers every finding instead of stopping at the
// first. Object calls CheckAttribute for each attribute, which calls Value for those with a known
// value, and Value calls Object again for nested blocks. The list of unknown paths is held by
// reference, so it must outlive the validator.
class Validator {
 public:
  Validator(const std::vector<Path>& unknown, std::string owner)
      : unknown_(unknown), owner_(std::move(owner)) {}

  // `prefix` builds the dotted name for messages, such as "b.0.", while `path` is the same place
  // as separate steps for the diagnostic. A null configuration is checked like an empty object, so
  // its required attributes are still reported.
  void Object(const Schema& schema, const nlohmann::json& config, const std::string& prefix,
              const Path& path, const std::string& owner) {
    if (!config.is_null() && !config.is_object()) {
      Error("the configuration of " + owner + " must be an object", path);
      return;
    }
    if (config.is_object()) {
      for (const auto& [key, value] : config.items()) {
        if (!schema.contains(key)) {
          Error(Quote(prefix + key) + " is not an attribute of " + owner, Extend(path, key));
        }
      }
    }
    // The loop goes over the schema, not the configuration, because a missing required attribute
    // can only be noticed from that side.
    for (const auto& [name, attr] : schema) {
      nlohmann::json value = config.is_object() ? config.value(name, nlohmann::json()) : nullptr;
      CheckAttribute(attr, value, prefix + name, Extend(path, name));
    }
  }

  std::vector<Diagnostic> Take() { return std::move(diagnostics_); }

 private:
  static Path Extend(const Path& path, nlohmann::json step) {
    Path out = path;
    out.push_back(std::move(step));
    return out;
  }

  void Error(std::string summary, const Path& path) {
    diagnostics_.push_back({"error", std::move(summary), path});
  }

  void Warning(std::string summary, const Path& path) {
    diagnostics_.push_back({"warning", std::move(summary), path});
  }

  // The order of the checks matters: removed and computed-only attributes return before the test
  // for a missing value, so they are never reported as required.
  void CheckAttribute(const Attribute& attr, const nlohmann::json& value, const std::string& name,
                      const Path& path) {
    bool unknown = IsUnknownPath(unknown_, path);
    // An unknown value counts as given. It satisfies a required attribute, and it is refused on a
    // removed or computed-only one even though its content is not known yet.
    bool given = unknown || (!value.is_null() && !values::NotManaged(attr, value));
    if (attr.removed()) {
      if (given) Error(Quote(name) + ": [REMOVED] " + *attr.removed(), path);
      return;
    }
    if (attr.computed_only()) {
      if (given) Error(Quote(name) + ": this field cannot be set", path);
      return;
    }
    if (!given) {
      // A default makes up for a missing required value.
      if (attr.required() && !attr.DefaultValue()) {
        std::string hint;
        if (!attr.env_variable().empty()) {
          hint = " (or set the environment variable " + attr.env_variable() + ")";
        }
        Error(Quote(name) + ": required field is not set" + hint, path);
      }
      return;
    }
    // With the value itself unknown there is nothing to check yet. Unknown parts further down do
    // not stop here; Value skips them one by one.
    if (unknown) return;
    Value(attr, value, name, path);
  }

  void RunValidators(const Attribute& attr, const nlohmann::json& value, const std::string& name,
                     const Path& path) {
    for (const auto& validate : attr.validators()) {
      for (auto& message : validate(value, name)) Error(std::move(message), path);
    }
  }

  // Checks a value by shape: scalars first, then maps, then lists and sets. A value of the wrong
  // shape gets one error and returns before the validators, which can therefore count on the outer
  // type.
  void Value(const Attribute& attr, const nlohmann::json& given, const std::string& name,
             const Path& path) {
    Type type = attr.type();
    if (type != Type::kList && type != Type::kSet && type != Type::kMap) {
      if (!FitsScalar(type, given)) {
        Error("expected type of " + name + " to be " + ScalarTypeWord(type), path);
        return;
      }
      RunValidators(attr, given, name, path);
      return;
    }
    if (type == Type::kMap) {
      if (!given.is_object()) {
        Error(Quote(name) + ": expected a map, got " + given.type_name(), path);
        return;
      }
      Type element = attr.element().value_or(Type::kString);
      for (const auto& [k, v] : given.items()) {
        Path at = Extend(path, k);
        // A null map entry is let through, unlike a null list element, which is an error below.
        if (v.is_null() || IsUnknownPath(unknown_, at)) continue;
        if (!FitsScalar(element, v)) {
          Error(
              Quote(name + "." + k) + ": expected " + KindName(element) + ", got " + v.type_name(),
              at);
        }
      }
      // Map validators get the whole map once, not entry by entry, and also run when an entry
      // above was reported.
      RunValidators(attr, given, name, path);
      return;
    }
    // Blocks are brought into list form first, so the code below handles one shape only. The error
    // still names the type that was written.
    nlohmann::json list = values::BlockAsList(attr, given);
    if (!list.is_array()) {
      Error(Quote(name) + ": expected " + KindName(type) + ", got " + given.type_name(), path);
      return;
    }
    int count = static_cast<int>(list.size());
    // A wrong count does not end the check; the elements are still looked at, so one run reports
    // both kinds of error. Unknown elements count too.
    if (attr.max_items() && count > *attr.max_items()) {
      Error(Quote(name) + ": attribute supports " + std::to_string(*attr.max_items()) +
                " item maximum, but config has " + std::to_string(count) + " declared",
            path);
    }
    if (attr.min_items() && count < *attr.min_items()) {
      Error(Quote(name) + ": attribute supports " + std::to_string(*attr.min_items()) +
                " item as a minimum, but config has " + std::to_string(count) + " declared",
            path);
    }
    // The warning points at index 1, the first ignored block. Three blocks give "the other 2 are
    // ignored". The ignored blocks are still validated in the loop below.
    if (attr.only_first_used() && list.size() > 1) {
      const std::size_t others = list.size() - 1;
      Warning(Quote(name) + ": only the first block is used; the other " + std::to_string(others) +
                  (others == 1 ? " is" : " are") + " ignored",
              Extend(path, 1));
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      Path at = Extend(path, i);
      std::string element_name = name + "." + std::to_string(i);
      const auto& e = list[i];
      if (IsUnknownPath(unknown_, at)) continue;
      if (attr.is_block()) {
        if (!e.is_object()) {
          Error(Quote(element_name) + ": expected a block, got " + e.type_name(), at);
          continue;
        }
        Object(*attr.block(), e, element_name + ".", at, owner_ + " block " + name);
        continue;
      }
      Type element = attr.element().value_or(Type::kString);
      if (e.is_null()) {
        Error(Quote(element_name) + ": null is not allowed in " + KindName(type), at);
      } else if (!FitsScalar(element, e)) {
        Error(Quote(element_name) + ": expected " + KindName(element) + ", got " + e.type_name(),
              at);
      } else {
        RunValidators(attr, e, element_name, at);
      }
    }
    // For blocks the validators see the whole list once; for scalar lists they ran on each element
    // above.
    if (attr.is_block()) RunValidators(attr, list, name, path);
  }

  const std::vector<Path>& unknown_;
  std::string owner_;
  std::vector<Diagnostic> diagnostics_;
};

}  // namespace

std::vector<Diagnostic> ValidateConfig(const Schema& schema, const nlohmann::json& config,
                                       const std::vector<Path>& unknown, const std::string& owner) {
  Validator v(unknown, owner);
  v.Object(schema, config, "", Path::array(), owner);
  return v.Take();
}

}  // namespace framework

namespace framework {

// The resource's own check runs only after the schema check found no error, so it can rely on the
// types the schema asks for. Warnings do not hold it back and stay in the result.
std::vector<Diagnostic> ValidateResource(const Resource& resource, const nlohmann::json& config,
                                         const std::vector<Path>& unknown,
                                         const std::string& type) {
  std::vector<Diagnostic> diagnostics = ValidateConfig(resource.schema, config, unknown, type);
  if (HasError(diagnostics) || !resource.check_config || !config.is_object()) return diagnostics;
  for (auto& message : resource.check_config(config)) {
    // These messages concern the configuration as a whole, so they carry no path.
    diagnostics.push_back({"error", std::move(message), std::nullopt});
  }
  return diagnostics;
}

}  // namespace framework
