/*
 * Works out the value of each declared variable and stores it in config.variable_values. Both
 * entry points first call GivenValues, which gathers what was given outside the configuration
 * together with its source, and then convert to the declared type. ResolveVariables falls back on
 * defaults and reports the faults of all variables together. UseSavedVariables takes the saved
 * values and uses the given ones only to check that they agree.
 */
#include "config/variables.h"

#include <cstdlib>
#include <map>

#include "config/expressions/type_constraint.h"
#include "config/type_conversion.h"
#include "text/display_text.h"
#include "text/suggest.h"

namespace cairn_lite {

namespace {

using common::Status;

Status Invalid(const std::string& text) {
  return Status::Error(text, common::ErrorKind::kInvalidArgument);
}

// The names to pick a suggestion from when an unknown one is given.
std::vector<std::string> Declared(const Configuration& config) {
  std::vector<std::string> out;
  for (const auto& [name, _] : config.variables) out.push_back(name);
  return out;
}

Status Undeclared(const Configuration& config, const std::string& source, const std::string& name) {
  return Invalid(source + ": undeclared variable " + Quote(name) +
                 DidYouMean(name, Declared(config)) +
                 " (declare it under \"variable\" in the configuration)");
}

// A value before conversion: always text from --var and the environment, any JSON from a file or a
// default.
struct Given {
  Json value;
  std::string source;  // for messages
};

}  // namespace

std::optional<Json> ConvertVariable(const Json& value, const std::string& type) {
  // Any type besides the five plain names is parsed as a type constraint. A type that does not
  // parse and a value that does not fit both give nullopt, and the text in `error` is dropped.
  if (type != "string" && type != "number" && type != "bool" && type != "list" && type != "map") {
    std::string error;
    auto constraint = expr::ParseTypeConstraint(type, error);
    Json out;
    if (!constraint || !expr::ConvertToType(value, *constraint, out, error)) return std::nullopt;
    return out;
  }
  if (type == "string") return ConvertScalar(value, "string");
  if (type == "number") return ConvertScalar(value, "float");
  if (type == "bool") return ConvertScalar(value, "bool");
  const bool list = type == "list";
  if (type != "list" && type != "map") return std::nullopt;
  Json v = value;
  if (v.is_string()) {  // typed as text: JSON
    // Parsing without exceptions marks bad text as discarded. "[1, 2]" becomes an array and passes
    // for a list but not for a map; the elements keep the kinds they were written with.
    auto parsed = Json::parse(v.get<std::string>(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    v = std::move(parsed);
  }
  if (list ? v.is_array() : v.is_object()) return v;
  return std::nullopt;
}

namespace {

// Collects every fault, one line each, so that all of them are told at once.
struct Faults {
  // Empty means no fault so far; Result relies on it.
  std::string text;
  void Add(const Status& s) { text += (text.empty() ? "" : "\n") + s.message(); }
  // The kinds of the collected errors are not kept: the joined text is always an invalid argument.
  Status Result() const { return text.empty() ? Status() : Invalid(text); }
};

// The values given on the command line, in a file or in the environment,
// each with where it came from; a variable left out has none here.
common::StatusOr<std::map<std::string, Given>> GivenValues(const Configuration& config,
                                                           const VariableInputs& inputs,
                                                           Faults& faults) {
  // Sources are read in falling order of precedence: --var overwrites itself, and the later ones
  // only fill in names still missing.
  std::map<std::string, Given> given;
  for (const auto& a : inputs.assignments) {
    // Split at the first sign only: "a=b=c" gives a the text "b=c", and "a=" gives it empty text.
    // "=b" has no name and is a fault.
    const auto eq = a.find('=');
    if (eq == std::string::npos || eq == 0) {
      faults.Add(Invalid("--var " + Quote(a) + ": expected NAME=VALUE"));
      continue;
    }
    const std::string name = a.substr(0, eq);
    if (!config.variables.count(name)) {
      faults.Add(Undeclared(config, "--var", name));
      continue;
    }
    given[name] = Given{Json(a.substr(eq + 1)), "--var"};  // the last one given wins
  }
  if (!inputs.file.empty()) {
    // A file that cannot be read or parsed ends the gathering at once, and its error is returned
    // alone, without the faults collected so far.
    auto text = ReadWholeFile(inputs.file);
    if (!text.ok()) return Invalid("--var-file: " + text.status().message());
    auto parsed = ParseJsonText(*text, inputs.file);
    if (!parsed.ok()) return Invalid("--var-file: " + parsed.status().message());
    if (!parsed->is_object()) {
      return Invalid("--var-file " + Printable(inputs.file) +
                     ": must be a JSON object of variable values");
    }
    for (const auto& [name, value] : parsed->items()) {
      // Tested before precedence, so an undeclared name in the file is a fault whatever else was
      // given.
      if (!config.variables.count(name)) {
        faults.Add(Undeclared(config, "--var-file " + Printable(inputs.file), name));
        continue;
      }
      if (!given.count(name)) given[name] = Given{value, "--var-file"};
    }
  }
  for (const auto& [name, v] : config.variables) {
    if (given.count(name)) continue;
    // Only declared names are asked for, so other variables with this prefix go unnoticed. One
    // that is set but empty counts as given, with empty text.
    if (const char* env = std::getenv(("CAIRN_VAR_" + name).c_str()); env != nullptr) {
      given[name] = Given{Json(env), "CAIRN_VAR_" + name};
    }
  }
  return given;
}

// The value itself stays out of the message: it may be a secret.
common::StatusOr<Json> Converted(const std::string& name, const VariableConfig& v, const Given& g) {
  auto converted = ConvertVariable(g.value, v.type);
  if (!converted) {
    return Invalid("variable " + Quote(name) + ": the value from " + Printable(g.source) +
                   " is not a " + v.type);
  }
  return std::move(*converted);
}

}  // namespace

Status ResolveVariables(Configuration& config, const VariableInputs& inputs) {
  Faults faults;
  auto given = GivenValues(config, inputs, faults);
  if (!given.ok()) return given.status();
  // Cleared only once the inputs could be read. After collected faults the map holds just the
  // variables that converted, so it is complete only when the result is ok.
  config.variable_values.clear();
  for (const auto& [name, v] : config.variables) {
    Given g;
    if (auto it = given->find(name); it != given->end()) {
      g = it->second;
    } else if (v.has_default) {
      // A default is converted like any other value, so one written as the text "5" for a number
      // becomes a number.
      g = Given{v.default_value, "its default"};
    } else {
      faults.Add(Invalid(
          "variable " + Quote(name) + " has no value: give it with --var " + Printable(name) +
          "=VALUE, in a --var-file, or in the environment as CAIRN_VAR_" + Printable(name)));
      continue;
    }
    auto converted = Converted(name, v, g);
    if (!converted.ok()) {
      faults.Add(converted.status());
      continue;
    }
    config.variable_values[name] = std::move(*converted);
  }
  return faults.Result();
}

Status UseSavedVariables(Configuration& config, const VariableInputs& inputs,
                         const std::map<std::string, Json>& saved) {
  Faults faults;
  auto given = GivenValues(config, inputs, faults);
  if (!given.ok()) return given.status();
  // Faults in the inputs stop here, before the values held in the configuration are touched.
  if (Status st = faults.Result(); !st.ok()) return st;
  config.variable_values.clear();
  for (const auto& [name, v] : config.variables) {
    auto kept = saved.find(name);
    // Each declared variable needs a saved value, even one with a default: defaults are not
    // consulted here, so one edited since the plan has no effect. Saved names that are no longer
    // declared are passed over.
    if (kept == saved.end()) {
      return Invalid("the saved plan holds no value of variable " + Quote(name) +
                     "; make a new plan");
    }
    if (auto it = given->find(name); it != given->end()) {
      auto converted = Converted(name, v, it->second);
      if (!converted.ok()) return converted.status();
      // Compared after conversion, so the text "5" from --var agrees with a saved number 5.
      if (*converted != kept->second) {
        return Invalid("variables cannot be changed when applying a saved plan: the value of " +
                       Quote(name) + " from " + Printable(it->second.source) +
                       " differs from the one the plan was made with");
      }
    }
    config.variable_values[name] = kept->second;
  }
  return Status();
}

}  // namespace cairn_lite
